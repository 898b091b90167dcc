// Build-time generator of the message catalogue.
//
//   tarnwick_catalogue_gen --header OUT.h --source OUT.cpp --include INCLUDE DATA.json...
//
// Reads every area file, refuses the data on any problem (listing them all),
// and writes the header and source only when their text changes, so an
// unchanged catalogue does not rebuild what includes it.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/catalogue/catalogue_model.h"
#include "tools/catalogue/catalogue_writer.h"

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return true;
}

bool writeIfChanged(const std::string& path, const std::string& text) {
  std::string old;
  if (readFile(path, old) && old == text) return true;
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

int usage() {
  std::cerr << "usage: tarnwick_catalogue_gen --header OUT.h --source OUT.cpp --include INCLUDE "
               "DATA.json...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string header;
  std::string source;
  std::string include;
  std::vector<tarnwick::tools::DataFile> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--header" || a == "--source" || a == "--include") && i + 1 < argc) {
      (a == "--header" ? header : a == "--source" ? source : include) = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      tarnwick::tools::DataFile file;
      file.name = std::filesystem::path(a).filename().string();
      if (!readFile(a, file.content)) {
        std::cerr << "catalogue: cannot read " << a << "\n";
        return 1;
      }
      files.push_back(std::move(file));
    }
  }
  if (header.empty() || source.empty() || include.empty() || files.empty()) return usage();

  try {
    const auto catalogue = tarnwick::tools::loadCatalogue(files);
    if (!writeIfChanged(header, tarnwick::tools::writeCatalogueHeader(catalogue)) ||
        !writeIfChanged(source, tarnwick::tools::writeCatalogueSource(catalogue, include))) {
      std::cerr << "catalogue: cannot write " << header << " or " << source << "\n";
      return 1;
    }
  } catch (const tarnwick::tools::CatalogueError& e) {
    std::cerr << "catalogue: the message data is refused:\n";
    for (const auto& p : e.problems()) std::cerr << "  " << p << "\n";
    return 1;
  }
  return 0;
}
