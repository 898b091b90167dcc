// Secret files are read back from the user's folder, where anything may have
// replaced them. Bytes not sealed here never open, as a file or as a value;
// a value sealed here opens again only with the same binding and purpose;
// and a secret written to its file is not there in clear and reads back.

#include <fstream>

#include "fuzz/fuzz_target.h"
#include "platform/user_data_protection.h"
#include "runner/shell/secret_channel.h"

namespace {

using namespace tarnwick;

constexpr std::string_view kName = "fuzz_secret";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Makes the user's key, so that a file that does not open is refused by
  // its contents and not for want of a key.
  return runner::WriteSecretFile("init", "x") ? 0 : 1;
}

TARNWICK_FUZZ_ENTRY {
  const std::string input(fuzz::bytesOf(data, size));

  const std::string key(platform::kUserKeyBytes, 'k');
  const platform::ProtectionBinding binding{"machine-a", "1000"};
  FUZZ_CHECK(!platform::OpenWithKey(key, binding, input, "purpose"));
  const auto sealed = platform::SealWithKey(key, binding, input, "purpose");
  FUZZ_CHECK(sealed && platform::OpenWithKey(key, binding, *sealed, "purpose") == input);
  FUZZ_CHECK(!platform::OpenWithKey(key, {"machine-b", "1000"}, *sealed, "purpose"));
  FUZZ_CHECK(!platform::OpenWithKey(key, {"machine-a", "1001"}, *sealed, "purpose"));
  FUZZ_CHECK(!platform::OpenWithKey(key, binding, *sealed, "other"));

  const std::string path = runner::SecretFilePath(kName, true);
  FUZZ_CHECK(!path.empty());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  FUZZ_CHECK(!runner::ReadSecretFile(kName));

  FUZZ_CHECK(runner::WriteSecretFile(kName, input));
  if (input.size() >= 8) FUZZ_CHECK(fileText(path).find(input) == std::string::npos);
  FUZZ_CHECK(runner::ReadSecretFile(kName) == input);
  FUZZ_CHECK(runner::DeleteSecretFile(kName));
  return 0;
}
