// A stand-in application for the tests: writes the arguments it was started with, NUL-separated,
// to "$RECORD_ARGS_DIR/<name it was started as>.<pid>.args" (complete or not at all), and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* dir = std::getenv("RECORD_ARGS_DIR");
  if (!dir) return 2;
  const std::string label = std::filesystem::path(argv[0]).filename().string();
  const std::string base = std::string(dir) + "/" + label + "." + std::to_string(getpid());
  {
    std::ofstream out(base + ".part", std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
  }
  return std::rename((base + ".part").c_str(), (base + ".args").c_str()) == 0 ? 0 : 1;
}
