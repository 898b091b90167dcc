#include "runner/helper/brand_id.h"

namespace tarnwick::runner {
namespace {

constexpr size_t kMaxBrandIdBytes = 64;

bool IsTrimmedByte(char c) { return c == ' ' || (c >= '\x09' && c <= '\x0D'); }

bool IsBrandIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string TrimAsciiSpace(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmedByte(text[begin])) ++begin;
  while (end > begin && IsTrimmedByte(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool IsReservedDeviceName(std::string_view trimmedId) {
  std::string stem(trimmedId.substr(0, trimmedId.find('.')));
  for (char& c : stem) c = AsciiUpper(c);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

bool ValidateBrandId(std::string_view brandId, std::string* trimmed, std::string* error) {
  const std::string id = TrimAsciiSpace(brandId);
  const char* failure = nullptr;
  if (id.empty()) {
    failure = "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)";
  } else if (id.size() > kMaxBrandIdBytes) {
    failure = "品牌标识太长(上限 64 字节)";
  } else if (id == "." || id == "..") {
    failure = "品牌标识是路径穿越的形状";
  } else if (id.front() == '.' || id.back() == '.') {
    failure = "品牌标识不许以点开头或结尾(Windows 会悄悄吃掉结尾的点)";
  } else {
    for (char c : id) {
      if (!IsBrandIdByte(c)) {
        failure = "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')";
        break;
      }
    }
    if (failure == nullptr && IsReservedDeviceName(id)) {
      failure = "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)";
    }
  }
  if (failure != nullptr) {
    if (error != nullptr) *error = failure;
    return false;
  }
  if (trimmed != nullptr) *trimmed = id;
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace tarnwick::runner
