#pragma once
// The options of oxkit's commands that parse their own arguments (keychain,
// plist, archive, ui, random, transform), shared by those parsers and by the
// program's description (main.cpp) that its help, manual page and completions
// come from. The data commands' options live with their table in main.cpp.
//
//   oxcli::Parsed parsed = oxcli::parse({&oxkit::options::kGroup, &oxkit::options::kService}, args);
//
// Threading: constants; any thread.

#include "apps/cli/CommandLine.h"

namespace oxkit::options {

using oxcli::Option;
using oxcli::ValueKind;

inline const Option kGroup{"group", 0, ValueKind::Text, "G", "the access group"};
inline const Option kService{"service", 0, ValueKind::Text, "S", "the service"};
inline const Option kItemKey{"key-hex", 0, ValueKind::Text, "HEX", "the item's key in hexadecimal, in place of KEY"};
inline const Option kJson{"json", 0, ValueKind::None, "", "one JSON document"};
inline const Option kTo{"to", 0, ValueKind::Choice, "FORMAT", "the format to write", {"xml", "binary"}};
inline const Option kClasses{"classes", 0, ValueKind::Text, "A,B", "the classes the reader accepts"};
inline const Option kBundle{"bundle", 0, ValueKind::Directory, "DIR", "the bundle that holds the storyboard"};
inline const Option kSize{"size", 0, ValueKind::Text, "WxH", "the size in points"};
inline const Option kScale{"scale", 0, ValueKind::Number, "S", "pixels per point"};
inline const Option kSeed{"seed", 0, ValueKind::Number, "N", "start from seed N"};
inline const Option kState{"state", 0, ValueKind::Text, "TEXT", "start from a saved engine state"};
inline const Option kForward{"forward", 0, ValueKind::None, "", "the value the transformer makes of the text"};
inline const Option kReverse{"reverse", 0, ValueKind::None, "", "the value turned forward and written back"};
inline const Option kList{"list", 0, ValueKind::None, "", "the registered transformer names"};
inline const Option kFileOutput{"", 'o', ValueKind::File, "FILE", "write FILE atomically, through a link to its target"};
inline const Option kSecretOutput{"", 'o', ValueKind::File, "FILE", "write the secret to FILE atomically, with mode 0600"};

}  // namespace oxkit::options
