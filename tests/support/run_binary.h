// Running the built entrosplit binary in a scratch directory of its own.
#pragma once

#include <FreeImage.h>

#include <filesystem>
#include <string>
#include <vector>

struct run_result {
    int status;
    std::string out;
    std::string err;
};

class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    // Where the binary runs; the captured output lives outside it.
    const std::filesystem::path& work() const { return work_; }
    std::filesystem::path path(const std::string& name) const { return work_ / name; }

    // Runs `prefix entrosplit arguments...` in work() and captures everything.
    run_result run(const std::vector<std::string>& arguments, const std::string& prefix = "") const;

    // The names in work(), sorted.
    std::vector<std::string> listing() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path work_;
};

std::string read_file(const std::filesystem::path& path);
// Saves bitmap with FreeImage as format, failing the test when it cannot.
void save(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const std::filesystem::path& path, int flags = 0);
void write_file(const std::filesystem::path& path, const std::string& bytes);
