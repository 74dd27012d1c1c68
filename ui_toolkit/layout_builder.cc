/*
 * Builds a control tree from layout XML in two passes over the children of <Window>. Size and
 * nesting are checked before the text is parsed; then ReadWindow gathers window settings, fonts
 * and per-tag defaults, and BuildRoot creates the controls recursively using those defaults. The
 * settings wait in a local struct and reach the manager only once a root exists, so a failed
 * layout leaves it unchanged.
 */
#include "ui_toolkit/layout_builder.h"

#include <tinyxml.h>

#include <map>
#include <vector>

#include "kd_common/text.h"
#include "ui_toolkit/attribute_values.h"
#include "ui_toolkit/button.h"
#include "ui_toolkit/container.h"
#include "ui_toolkit/label.h"
#include "ui_toolkit/progress.h"
#include "ui_toolkit/rich_edit.h"
#include "ui_toolkit/scroll_bar.h"
#include "ui_toolkit/tab_layout.h"
#include "ui_toolkit/window.h"
#include "kd_common/xml_text.h"

namespace ui {
namespace {

constexpr int kDefaultFontSize = 12;

std::wstring Wide(const char* utf8) { return kd_common::utf8_to_wide(utf8 ? utf8 : ""); }

// Null means the tag is not built in; BuildElement then asks the callback.
std::unique_ptr<CControlUI> CreateKnown(const std::string& tag) {
  if (tag == "Control") return std::make_unique<CControlUI>();
  if (tag == "Container") return std::make_unique<CContainerUI>();
  if (tag == "VerticalLayout") return std::make_unique<CVerticalLayoutUI>();
  if (tag == "HorizontalLayout") return std::make_unique<CHorizontalLayoutUI>();
  if (tag == "TabLayout") return std::make_unique<CTabLayoutUI>();
  if (tag == "Label") return std::make_unique<CLabelUI>();
  if (tag == "Text") return std::make_unique<CTextUI>();
  if (tag == "Button") return std::make_unique<CButtonUI>();
  if (tag == "Progress") return std::make_unique<CProgressUI>();
  if (tag == "RichEdit") return std::make_unique<CRichEditUI>();
  if (tag == "ScrollBar") return std::make_unique<CScrollBarUI>();
  return nullptr;
}

// What <Window> says, applied to the manager once the whole layout was read.
struct WindowSettings {
  Size size;
  Rect caption;
  bool transparent = false;
  std::vector<std::pair<int, FontSpec>> fonts;
  bool has_default_font = false;
  FontSpec default_font;
};

// Serves one layout: the defaults that ReadWindow collects are used by BuildRoot, so ReadWindow
// must run first. The callback is borrowed and may be null.
class Builder {
 public:
  explicit Builder(IDialogBuilderCallback* callback) : callback_(callback) {}

  // False with *error when an attribute of <Window> is bad.
  bool ReadWindow(const TiXmlElement& window, WindowSettings* settings, std::string* error);
  std::unique_ptr<CControlUI> BuildRoot(const TiXmlElement& window);

 private:
  void ReadFont(const TiXmlElement& font, WindowSettings* settings);
  void ReadDefault(const TiXmlElement& entry);
  std::unique_ptr<CControlUI> BuildElement(const TiXmlElement& element);
  void ApplyDefaults(const std::wstring& tag, CControlUI* control) const;

  IDialogBuilderCallback* callback_;
  std::map<std::wstring, AttributeList> defaults_;
};

bool Builder::ReadWindow(const TiXmlElement& window, WindowSettings* settings,
                         std::string* error) {
  for (const TiXmlAttribute* a = window.FirstAttribute(); a != nullptr; a = a->Next()) {
    const std::string name = a->Name();
    const std::wstring value = Wide(a->Value());
    // Stays true for an attribute with another name, so unknown ones are ignored rather than
    // refused.
    bool ok = true;
    if (name == "size") ok = ParseSize(value, &settings->size);
    if (name == "caption") ok = ParseRect(value, &settings->caption);
    if (name == "bktrans") ok = ParseBool(value, &settings->transparent);
    if (!ok) {
      *error = "bad " + name + " on <Window>: \"" + a->Value() + "\"";
      // The settings may be half filled by now; the caller drops them on failure.
      return false;
    }
  }
  if (settings->size.cx < 0 || settings->size.cy < 0) {
    *error = "negative size on <Window>";
    return false;
  }
  // All direct children are visited before any control is built, so a <Default> written after the
  // root control still applies to it.
  for (const TiXmlElement* child = window.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const std::string tag = child->Value();
    if (tag == "Font") ReadFont(*child, settings);
    if (tag == "Default") ReadDefault(*child);
  }
  return true;
}

void Builder::ReadFont(const TiXmlElement& element, WindowSettings* settings) {
  FontSpec font;
  font.size = kDefaultFontSize;
  // Without a readable id a font takes the number of fonts read before it: the third one gets 2,
  // whatever ids the first two were given.
  int id = static_cast<int>(settings->fonts.size());
  bool is_default = false;
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
    const std::string name = a->Name();
    const std::wstring value = Wide(a->Value());
    int number = 0;
    if (name == "id" && ParseLayoutInt(value, &number)) id = number;
    if (name == "name") font.face = kd_common::wide_to_utf8(value);
    // A size that is unreadable, zero or negative keeps the default of 12.
    if (name == "size" && ParseLayoutInt(value, &number) && number > 0) font.size = number;
    if (name == "bold") ParseBool(value, &font.bold);
    if (name == "underline") ParseBool(value, &font.underline);
    if (name == "italic") ParseBool(value, &font.italic);
    if (name == "default") ParseBool(value, &is_default);
  }
  settings->fonts.emplace_back(id, font);
  if (is_default) {
    // When several fonts are marked as default, the last one wins.
    settings->has_default_font = true;
    settings->default_font = font;
  }
}

void Builder::ReadDefault(const TiXmlElement& entry) {
  const char* name = entry.Attribute("name");
  const char* value = entry.Attribute("value");
  if (name == nullptr || value == nullptr) return;
  AttributeList list;
  ParseAttributeList(Wide(value), &list);  // a bad tail is dropped, the pairs before it kept
  // A second <Default> for the same tag replaces the whole earlier list; the two are not merged.
  defaults_[Wide(name)] = std::move(list);
}

void Builder::ApplyDefaults(const std::wstring& tag, CControlUI* control) const {
  auto found = defaults_.find(tag);
  if (found == defaults_.end()) return;
  for (const auto& attribute : found->second) control->SetAttribute(attribute.first, attribute.second);
}

std::unique_ptr<CControlUI> Builder::BuildElement(const TiXmlElement& element) {
  const std::string tag = element.Value();
  std::unique_ptr<CControlUI> control = CreateKnown(tag);
  const std::wstring wide_tag = Wide(tag.c_str());
  // The unique_ptr takes ownership of what the callback returns. If that is null, the return below
  // comes before the children are visited, which drops the whole subtree.
  if (!control && callback_ != nullptr) control.reset(callback_->CreateControl(wide_tag));
  if (!control) return nullptr;
  // Defaults go in before the element's own attributes, so that an own value set later overrides
  // the default of the same name.
  ApplyDefaults(wide_tag, control.get());
  for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
    control->SetAttribute(Wide(a->Name()), Wide(a->Value()));
  // The bar comes from the rich edit and not from an element of its own, so its defaults are
  // looked up here under the name VScrollBar.
  if (auto* rich = static_cast<CRichEditUI*>(control->GetInterface(L"RichEdit"))) {
    if (CScrollBarUI* bar = rich->GetVerticalScrollBar()) ApplyDefaults(L"VScrollBar", bar);
  }
  // For a control that is no container, child elements are ignored.
  auto* container = static_cast<CContainerUI*>(control->GetInterface(L"Container"));
  if (container == nullptr) return control;
  for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    // A child that cannot be built is left out and its siblings still follow. Each nested element
    // costs one level of recursion, which the depth check in BuildLayoutFromXml keeps bounded.
    if (std::unique_ptr<CControlUI> built = BuildElement(*child)) container->Add(std::move(built));
  }
  return control;
}

std::unique_ptr<CControlUI> Builder::BuildRoot(const TiXmlElement& window) {
  for (const TiXmlElement* child = window.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const std::string tag = child->Value();
    if (tag == "Font" || tag == "Default") continue;
    // An element that yields no control is passed over and the next one tried; once a root is
    // built, the elements after it are not looked at.
    if (std::unique_ptr<CControlUI> root = BuildElement(*child)) return root;
  }
  return nullptr;
}

void Apply(const WindowSettings& settings, CPaintManagerUI* manager) {
  manager->SetInitSize(settings.size.cx, settings.size.cy);
  manager->SetCaptionRect(settings.caption);
  manager->SetTransparent(settings.transparent);
  for (const auto& font : settings.fonts) manager->AddFont(font.first, font.second);
  // Without a font marked as default, the manager's own default font is left alone.
  if (settings.has_default_font) {
    const FontSpec& font = settings.default_font;
    manager->SetDefaultFont(kd_common::utf8_to_wide(font.face), font.size, font.bold,
                            font.underline, font.italic);
  }
}

}  // namespace

std::unique_ptr<CControlUI> BuildLayoutFromXml(const std::string& xml, const std::string& file,
                                               CPaintManagerUI* manager,
                                               IDialogBuilderCallback* callback,
                                               std::string* error) {
  // Checked here as well as in BuildLayout, because this function can be called directly with text
  // that no skin read has limited.
  if (xml.size() > kMaxLayoutBytes) {
    *error = file + ": layout larger than 256 KiB";
    return nullptr;
  }
  // Must come before parsing: TinyXML descends recursively through nested elements, as
  // BuildElement does later, so depth costs stack in both.
  if (!kd_common::NestingWithin(xml, kMaxLayoutDepth)) {
    *error = file + ": layout nested deeper than 64 elements";
    return nullptr;
  }
  TiXmlDocument document;
  kd_common::ParseXmlText(xml, &document);
  if (document.Error()) {
    *error = file + ": bad XML at line " + std::to_string(document.ErrorRow()) + ": " +
             document.ErrorDesc();
    return nullptr;
  }
  const TiXmlElement* window = document.FirstChildElement("Window");
  if (window == nullptr) {
    *error = file + ": no <Window> element";
    return nullptr;
  }
  Builder builder(callback);
  WindowSettings settings;
  std::string reason;
  if (!builder.ReadWindow(*window, &settings, &reason)) {
    *error = file + ": " + reason;
    return nullptr;
  }
  std::unique_ptr<CControlUI> root = builder.BuildRoot(*window);
  if (!root) {
    *error = file + ": <Window> holds no control";
    return nullptr;
  }
  // Nothing after this point can fail, which is what keeps the manager untouched on every error
  // return above.
  Apply(settings, manager);
  return root;
}

std::unique_ptr<CControlUI> BuildLayout(const SkinArchive& skin, const std::string& file,
                                        CPaintManagerUI* manager,
                                        IDialogBuilderCallback* callback, std::string* error) {
  std::string xml;
  // The limit is handed to the read itself, so the size is dealt with before BuildLayoutFromXml
  // sees the text.
  if (!skin.Read(file, &xml, kMaxLayoutBytes)) {
    *error = file + ": no such entry in the skin, or it is unreadable or too large";
    return nullptr;
  }
  return BuildLayoutFromXml(xml, file, manager, callback, error);
}

}  // namespace ui
