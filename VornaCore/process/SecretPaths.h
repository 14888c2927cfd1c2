// SecretPaths: tells from a path's text alone whether it names a credential, a key or a secret-holding file.
#pragma once

#include <string_view>

namespace vorna::SecretPaths {

/// True when `path` (absolute or relative) names a secret file or lies inside a folder of secrets: a component
/// that is a secret folder (".ssh", ".aws", "keychains", ...), ".config" directly followed by "gh", a secret
/// file name (".netrc", "id_rsa", "credentials.json", ...), ".env" or ".env.<anything>", a component starting
/// with a key name ("id_rsa.pub"), or a last component with a secret extension ("pem", "p12", "keychain-db",
/// ...). Letter case is ignored; empty components (doubled or edge slashes) are dropped. Folders count as
/// much as files: everything below a folder named ".env" is secret. A hidden name whose only dot is its
/// first character (".pem") has that text as its extension, so it counts as well. Never touches the disk.
bool isSecret(std::string_view path);

}  // namespace vorna::SecretPaths
