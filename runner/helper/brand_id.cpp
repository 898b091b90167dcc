/*
 * Trims a candidate id and tests it in a fixed order: empty, length, dots, characters, reserved
 * names. The first failure wins and picks the message. `trimmed` is written only on success, so a
 * rejected id leaves the caller's old value there.
 */
#include "runner/helper/brand_id.h"

#include "platform/text_util.h"

namespace tarnwick::runner {
namespace {

constexpr size_t kMaxBrandIdBytes = 64;

bool IsBrandIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

bool ValidateBrandId(std::string_view brandId, std::string* trimmed, std::string* error) {
  const std::string id = platform::TrimAsciiWhitespace(brandId);
  const char* failure = nullptr;
  if (id.empty()) {
    failure = "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)";
  } else if (id.size() > kMaxBrandIdBytes) {
    failure = "品牌标识太长(上限 64 字节)";
  } else if (id == "." || id == "..") {
    failure = "品牌标识是路径穿越的形状";
  } else if (id.front() == '.' || id.back() == '.') {
    failure = "品牌标识不许以点开头或结尾(这样的名字在有的系统上会被悄悄改掉或藏起来)";
  } else {
    for (char c : id) {
      if (!IsBrandIdByte(c)) {
        failure = "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')";
        break;
      }
    }
    // Asked only once each byte has passed, so a bad character is reported before a reserved name.
    if (failure == nullptr && platform::IsReservedDeviceName(id)) {
      failure = "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)";
    }
  }
  if (failure != nullptr) {
    if (error != nullptr) *error = failure;
    return false;
  }
  if (trimmed != nullptr) *trimmed = id;
  // Clears a message left from an earlier call.
  if (error != nullptr) error->clear();
  return true;
}

}  // namespace tarnwick::runner
