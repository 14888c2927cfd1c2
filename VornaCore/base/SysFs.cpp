// SysFs: files below ROOT/sys, read by the shared pseudo-file readers.
#include "VornaCore/base/SysFs.h"

#include "VornaCore/base/PseudoFile.h"

namespace vorna::SysFs {

// Joins the root, "sys" and the relative name through PseudoFile::below, then passes the path to
// the PseudoFile reader of the same name, whose optional result is returned unchanged. The four
// readers keep no state, so they can be called in any order.
std::optional<std::string> readFile(std::string_view relative, const std::string& root) {
    return PseudoFile::readFile(PseudoFile::below(root, "sys", relative));
}

std::optional<std::string> readValue(std::string_view relative, const std::string& root) {
    return PseudoFile::readValue(PseudoFile::below(root, "sys", relative));
}

std::optional<std::int64_t> readInteger(std::string_view relative, const std::string& root) {
    return PseudoFile::readInteger(PseudoFile::below(root, "sys", relative));
}

std::optional<std::uint64_t> readUnsigned(std::string_view relative, const std::string& root) {
    return PseudoFile::readUnsigned(PseudoFile::below(root, "sys", relative));
}

}  // namespace vorna::SysFs
