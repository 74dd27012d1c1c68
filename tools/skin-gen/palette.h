// The skin's colours, shared by every drawing so the windows read as one family.
#pragma once

#include "draw_kit.h"

namespace skin_gen {

inline const Rgba kNavyDeep = Hex(0x0d1420);
inline const Rgba kNavy = Hex(0x162033);
inline const Rgba kNavyLight = Hex(0x1f2c44);
inline const Rgba kEdge = Hex(0x33445f);
inline const Rgba kAccent = Hex(0x2f7bff);
inline const Rgba kAccentLight = Hex(0x62a4ff);
inline const Rgba kAccentDeep = Hex(0x1c56d0);
inline const Rgba kWhite = Hex(0xffffff);
inline const Rgba kTextLight = Hex(0xd5deeb);
inline const Rgba kTextDim = Hex(0x9aa8bf);
inline const Rgba kOrange = Hex(0xff9b2f);

}  // namespace skin_gen
