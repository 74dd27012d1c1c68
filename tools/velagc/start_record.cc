/*
 * Builds one JSON object from a start record, serialises it without line breaks and appends it
 * with a newline, so the log holds one object per line.
 */
#include "start_record.h"

#include <json/json.h>

#include <cstdio>
#include <vector>

namespace velagc {

bool append_start_record(const std::string& log_path, const StartRecord& record) {
  Json::Value line(Json::objectValue);
  line["pid"] = record.pid;
  line["sid"] = Json::Int64(record.session);
  line["pgid"] = Json::Int64(record.group);
  line["argv"] = Json::Value(Json::arrayValue);
  for (const std::string& argument : record.argv) line["argv"].append(argument);
  line["data"] = record.data;
  line["valid"] = record.valid;
  if (!record.reason.empty()) line["reason"] = record.reason;
  line["children"] = Json::Value(Json::arrayValue);
  for (const int child : record.children) line["children"].append(child);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  const std::string text = Json::writeString(builder, line) + "\n";

  FILE* file = std::fopen(log_path.c_str(), "ab");
  if (file == nullptr) return false;
  // One buffer for the whole line, so it reaches the file in one append.
  std::vector<char> buffer(text.size() + 1);
  std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first in the condition so the file is closed even after a short fwrite, and
  // because it flushes the data a full disk may show up here. The buffer must outlive this call.
  return std::fclose(file) == 0 && written;
}

}  // namespace velagc
