// Text conversions, formatting and byte encodings (hexadecimal, RC4, Base64).
// Every helper returns a fresh value and never throws: a failure gives the empty result.
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {

// The "ANSI code page" is the charset of the process locale; the C/POSIX locale counts as UTF-8.
// The pair is lossless for any bytes, as paths from the system need: each byte that is no text
// in the code page becomes U+DC80..U+DCFF (a lone surrogate, never part of valid text), and
// wide_to_ansi writes that byte back.
std::wstring ansi_to_wide(const char* text);  // zero-terminated; null gives ""
std::wstring ansi_to_wide(const char* text, size_t count);
std::wstring ansi_to_wide(const std::string& text);
// Characters the code page lacks become its default character ("?").
std::string wide_to_ansi(const wchar_t* text);
std::string wide_to_ansi(const wchar_t* text, size_t count);
std::string wide_to_ansi(const std::wstring& text);
std::wstring utf8_to_wide(const std::string& text);  // invalid UTF-8 gives ""
// Always valid UTF-8: a value that is no character (an escaped byte too) becomes U+FFFD.
std::string wide_to_utf8(const std::wstring& text);
std::string ansi_to_utf8(const std::string& text);
std::string wide_to_utf8_via_ansi(const std::wstring& text);

std::string format_text(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
std::wstring format_wide_text(const wchar_t* format, ...);
std::string to_lower(const std::string& text);
std::string to_upper(const std::string& text);
// The system's text for an error code (errno, or GetLastError on Windows) on one line, with the
// code after it: "No such file or directory (2)".
std::string system_error_text(int code);
// count characters of [a-z0-9], seeded from the current second.
std::string random_text(size_t count);
// The part after the first start marker up to the first end marker after it; null end: the rest.
std::wstring text_between(const std::wstring& text, const wchar_t* start, const wchar_t* end);

// Writes two upper-case digits per byte, only whole bytes that fit; no terminating zero.
size_t hex_encode(char* out, size_t out_size, const unsigned char* bytes, size_t count);
// Skips spaces before each pair; a non-hex digit counts as 0; a lone last digit gets a 0 low nibble.
size_t hex_decode(unsigned char* out, size_t out_size, const char* hex, size_t length);
// Returns count, or 0 when an argument is missing/empty or out_size < count. out may equal in.
size_t rc4_crypt(unsigned char* out, size_t out_size, const unsigned char* in, size_t count,
                 const unsigned char* key, size_t key_length);
std::string EncryptToHex(const void* bytes, size_t count, const char* key, size_t key_length);
std::string DecryptFromHex(const char* hex, size_t length, const char* key, size_t key_length);
// Standard Base64; with single_line the text must not contain line breaks. Failure gives "".
std::string base64_decode(const std::string& text, bool single_line);

}  // namespace kd_common
