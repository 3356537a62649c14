// The finished PNG on its way to the output name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plyx::tool {

// Puts png at target so that a failing write loses nothing. An empty
// regular file gets the bytes written into it: a host such as tumbler
// creates the output and reads it back through its own descriptor, and an
// empty file holds nothing to lose (it is emptied again if writing fails).
// Anything else, no file, a file with contents or a symbolic link, is
// replaced by a rename from a file beside it that was written and synced
// first, so that readers see the old file or the new one, never a part.
// Every failing step (a short write, a full disk, a failing sync or close)
// returns false with a one-line reason.
bool PutInPlace(const std::vector<std::uint8_t>& png, const std::filesystem::path& target, std::string& error);

// What the name of a file being written beside its target has after the
// target's name, then a random part.
inline constexpr char kPartMark[] = ".part-";

// The rename road of PutInPlace, whatever is at target: the file beside it
// is created with these permissions (less the umask; Linux only).
bool ReplaceFile(const std::vector<std::uint8_t>& png, const std::filesystem::path& target, unsigned permissions,
                 std::string& error);

}  // namespace plyx::tool
