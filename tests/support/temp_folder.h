// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp) for one
// test or one benchmark run, removed with everything in it when its owner goes.
#pragma once

#include <string>

namespace test_support {

class TempFolder {
 public:
  // The folder is named "vorl-<label>-" and six random characters. Its path has no
  // links in it, so that paths the program under test derives from it compare equal.
  // When it cannot be made, root() is empty.
  explicit TempFolder(const std::string& label);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& root() const { return root_; }
  // The full path of `name` inside the folder.
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // Writes `bytes` exactly as given to `name` inside the folder, creating the folders
  // on the way; answers the file's full path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string root_;
};

// Leaves a socket at `path` (absolute): a file with attributes that never opens, not
// even for root. False when it could not be made.
bool make_socket_file(const std::string& path);

}  // namespace test_support
