/*
 * Gives tests scratch space on disk: the constructor makes a unique folder, writes land below it,
 * and the destructor deletes the whole tree. A separate helper leaves a socket file behind.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace test_support {

TempFolder::TempFolder(const std::string& label) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / ("vorl-" + label + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp fills in the X's in place, hence the writable, zero-terminated copy.
  if (mkdtemp(name.data()) == nullptr) return;
  root_ = std::filesystem::canonical(name.data(), ec).string();
  // A failed canonical yields an empty path; the unresolved name keeps the folder usable and
  // removable.
  if (ec) root_ = name.data();
}

TempFolder::~TempFolder() {
  if (root_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const {
  const std::string full = path(name);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

bool make_socket_file(const std::string& path) {
  sockaddr_un addr{};
  // Leaves room for the terminating zero, which the zeroed struct already holds.
  if (path.size() >= sizeof addr.sun_path) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  // bind creates the file and fails if the path exists; closing the descriptor does not remove it.
  const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return made;
}

}  // namespace test_support
