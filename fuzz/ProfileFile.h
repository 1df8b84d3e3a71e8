// A profile file holding a fuzz input, private to the process and removed at exit; in memory (/dev/shm) where
// the system has it, since every input writes it anew.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class ProfileFile {
 public:
  ProfileFile()
      : mPath(std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/tarvik-fuzz-" +
              std::to_string(getpid()) + ".ini") {}
  ~ProfileFile() { std::remove(mPath.c_str()); }

  const char* path() const { return mPath.c_str(); }
  void write(const std::uint8_t* data, std::size_t size) const {
    if (std::FILE* file = std::fopen(mPath.c_str(), "wb")) {
      std::fwrite(data, 1, size, file);
      std::fclose(file);
    }
  }

 private:
  std::string mPath;
};

// A name taken from the input: up to 7 bytes, cut at the first NUL.
inline std::string takeName(const std::uint8_t*& data, std::size_t& size) {
  const std::size_t length = size > 0 ? data[0] % 8 : 0;
  std::string name;
  for (std::size_t i = 1; i <= length && i < size && data[i] != 0; ++i) {
    name += static_cast<char>(data[i]);
  }
  const std::size_t used = length + 1 < size ? length + 1 : size;
  data += used;
  size -= used;
  return name;
}
