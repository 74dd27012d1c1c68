/*
 * Checks MD5 digests of memory and of files. The in-memory results are held against fixed digests
 * and against OpenSSL, and several file tests then take XmdHex or md5_text_hex as their reference,
 * so a failure among the digest tests also puts the file results in doubt. XMD5 is always driven
 * in the order Reset, Update, Finish, Digest. File tests write their input into a TempDir, which
 * deletes it when the test ends.
 */
#include "kd_common/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kd_common/text.h"
#include "support/platform.h"

namespace kd_common {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = fs::temp_directory_path() / ("vela_md5_test_" + std::to_string(random()));
      // create_directory returns false when the name is already taken, and the loop then draws
      // another number. Other failures throw, so an unwritable temp folder does not loop forever.
      if (fs::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would hold the same path, and whichever object died first would delete the folder under
  // the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // Writes bytes to name inside the folder and returns its path as the helpers take it.
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    const fs::path file = path_ / fs::u8path(name);
    // Binary mode keeps Windows from turning "\n" into "\r\n", which would change the digests of
    // pseudo-random content.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's destructor flushes and closes the file on return, so the caller can read it
    // straight away.
    return utf8_to_wide(file.u8string());
  }

 private:
  fs::path path_;
};

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string XmdHex(const std::string& bytes) {
  XMD5 md5;
  md5.Reset();
  md5.Update(bytes.data(), bytes.size());
  md5.Finish();
  // Sixteen digest bytes give 32 hex digits.
  std::string hex(32, '\0');
  hex_encode(&hex[0], hex.size(), md5.Digest(), 16);
  return hex;
}

// MD5 as OpenSSL computes it, an independent reference for XMD5.
std::string OpenSslHex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex(2 * size, '\0');
  // Both sides of the comparison pass through hex_encode, so it would hide an error there; the
  // tests with literal digests cover that.
  hex_encode(&hex[0], hex.size(), digest, size);
  return hex;
}

std::string PseudoRandomBytes(size_t count, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failure can be repeated with
  // the same bytes.
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// ---- Digest -------------------------------------------------------------------------------

struct SuiteCase {
  const char* text;
  const char* digest;
};

TEST(Md5, Rfc1321TestSuite) {
  const SuiteCase cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const SuiteCase& c : cases) EXPECT_EQ(md5_text_hex(c.text), c.digest) << c.text;
  // Null gives an empty string, unlike "", which gives the digest of zero bytes.
  EXPECT_EQ(md5_text_hex(nullptr), "");
}

TEST(Md5, MatchesOpenSslAcrossPaddingBoundaries) {
  const std::string bytes = PseudoRandomBytes(300, 1);
  // MD5 appends one marker byte and an 8-byte length, then fills to a multiple of 64. So 55 bytes
  // still fit one block (55 + 1 + 8 = 64) while 56 need a second; the same step recurs at 120, 184
  // and 248.
  for (size_t length = 0; length <= bytes.size(); ++length) {
    const std::string message = bytes.substr(0, length);
    ASSERT_EQ(XmdHex(message), OpenSslHex(message)) << "length " << length;
  }
}

TEST(Md5, PiecesOfAnySizeGiveTheSameDigest) {
  const std::string message = PseudoRandomBytes(5000, 2);
  const std::string whole = XmdHex(message);
  const size_t piece_sizes[] = {1, 2, 3, 7, 55, 56, 57, 63, 64, 65, 127, 128, 129, 1000, 4999};
  for (size_t piece : piece_sizes) {
    XMD5 md5;
    md5.Reset();
    for (size_t at = 0; at < message.size(); at += piece) {
      // The last piece is cut to what remains: pieces of 4999 give 4999 bytes and then 1.
      md5.Update(message.data() + at, std::min(piece, message.size() - at));
      md5.Update(message.data(), 0);  // empty updates change nothing
    }
    md5.Finish();
    std::string hex(32, '\0');
    hex_encode(&hex[0], hex.size(), md5.Digest(), 16);
    EXPECT_EQ(hex, whole) << "pieces of " << piece;
  }
  // Irregular splits.
  std::mt19937 generator(3);
  XMD5 md5;
  md5.Reset();
  for (size_t at = 0; at < message.size();) {
    // A draw of 0 makes an empty update and leaves the position alone; the next draw carries on.
    const size_t piece = std::min<size_t>(generator() % 200, message.size() - at);
    md5.Update(message.data() + at, piece);
    at += piece;
  }
  md5.Finish();
  std::string hex(32, '\0');
  hex_encode(&hex[0], hex.size(), md5.Digest(), 16);
  EXPECT_EQ(hex, whole);
}

TEST(Md5, ResetStartsOver) {
  XMD5 md5;
  md5.Reset();
  md5.Update("something else", 14);
  md5.Finish();
  // Without a full restart here, the digest would still depend on the first message.
  md5.Reset();
  md5.Update("abc", 3);
  md5.Finish();
  std::string hex(32, '\0');
  hex_encode(&hex[0], hex.size(), md5.Digest(), 16);
  EXPECT_EQ(hex, "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, BufferHex) {
  char out[33] = {};
  ASSERT_TRUE(md5_buffer_hex(out, "abc", 3));
  EXPECT_EQ(std::string(out), "900150983CD24FB0D6963F7D28E17F72");

  const std::string untouched(32, 'Z');
  struct {
    bool with_out;
    const void* bytes;
    // A zero count is a failure here even with valid bytes. In the last case no buffer is passed,
    // so only the return value is really tested.
    size_t count;
  } const missing[] = {{true, "abc", 0}, {true, nullptr, 3}, {false, "abc", 3}};
  for (const auto& c : missing) {
    std::string buffer = untouched;
    EXPECT_FALSE(md5_buffer_hex(c.with_out ? &buffer[0] : nullptr, c.bytes, c.count));
    EXPECT_EQ(buffer, untouched) << "wrote although it failed";
  }
}

// ---- File digests -------------------------------------------------------------------------

TEST(FileMd5, DigestsTheFirstBytesInLowerCase) {
  TempDir dir;
  const std::wstring abc = dir.Write("abc.txt", "abc");
  struct {
    uint64_t limit;
    const char* text;
  } const cases[] = {{3, "abc"}, {4, "abc"}, {~uint64_t{0}, "abc"}, {2, "ab"}, {1, "a"}, {0, ""}};
  // Limits beyond the 3-byte file digest all of it, limit 2 digests just "ab", and limit 0 gives
  // the digest of no bytes rather than an empty string.
  for (const auto& c : cases) {
    EXPECT_EQ(file_md5(abc, c.limit), utf8_to_wide(Lower(md5_text_hex(c.text))))
        << "limit " << c.limit;
  }
}

TEST(FileMd5, EmptyMissingAndUnreadable) {
  TempDir dir;
  EXPECT_EQ(file_md5(dir.Write("empty.bin", ""), 100), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(file_md5(utf8_to_wide((dir.path() / "missing.bin").u8string()), 100), L"");
  EXPECT_EQ(file_md5(utf8_to_wide(dir.path().u8string()), 100), L"");  // a folder
  EXPECT_EQ(file_md5(L"", 100), L"");
}

TEST(FileMd5, PathsOfThreeCharactersOrFewerGiveEmpty) {
  TempDir dir;
  dir.Write("abc", "abc");
  const fs::path previous = fs::current_path();
  // Working inside the folder lets a three-character path name a file that exists.
  fs::current_path(dir.path());
  const std::wstring short_path = file_md5(L"abc", 10);
  const std::wstring longer_path = file_md5(L"./abc", 10);
  // Restored before TempDir's destructor runs, since Windows refuses to remove a current
  // directory.
  fs::current_path(previous);
  EXPECT_EQ(short_path, L"");
  // The same file through a five-character path gives its digest, so the empty result above comes
  // from the path's length.
  EXPECT_EQ(longer_path, L"900150983cd24fb0d6963f7d28e17f72");
}

TEST(FileMd5, NonAsciiName) {
  TempDir dir;
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \xa9 escape.
  const std::wstring path = dir.Write("donn\xc3\xa9" "es \xe4\xb8\xad.bin", "abc");
  EXPECT_EQ(file_md5(path, 3), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(file_md5_stream(path), L"900150983CD24FB0D6963F7D28E17F72");
}

TEST(FileMd5Stream, WholeFileInUpperCase) {
  TempDir dir;
  // Sizes around the 1024-byte digest pieces and the 1 MiB reads, and an odd multi-MB one.
  const size_t sizes[] = {0, 1, 1023, 1024, 1025, (1u << 20) - 1, 1u << 20, (1u << 20) + 1,
                          3 * (1u << 20) + 12345};
  unsigned seed = 10;
  for (size_t size : sizes) {
    const std::string bytes = PseudoRandomBytes(size, seed++);
    const std::wstring path = dir.Write("data_" + std::to_string(size) + ".bin", bytes);
    EXPECT_EQ(file_md5_stream(path), utf8_to_wide(XmdHex(bytes))) << "size " << size;
  }
}

TEST(FileMd5Stream, MissingOrNotAFileGivesEmpty) {
  TempDir dir;
  EXPECT_EQ(file_md5_stream(utf8_to_wide((dir.path() / "missing.bin").u8string())), L"");
  EXPECT_EQ(file_md5_stream(utf8_to_wide(dir.path().u8string())), L"");
  EXPECT_EQ(file_md5_stream(L""), L"");
}

}  // namespace
}  // namespace kd_common
