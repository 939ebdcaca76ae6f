#pragma once
// Launch links: the publisher's web page starts the launcher through the link
// scheme "morvik:", so the browser hands over the whole link as the command
// line. The link's rest, percent-decoded, is the command line proper.

#include <string>

namespace Settings {

enum class LaunchLink {
  NotALink,  // an ordinary command line, used as it is
  Decoded,   // a link; the command line is its decoded rest
  Refused,   // a link whose rest is not acceptable text
};

// Recognises a command line that is one launch link: "morvik:" (any letter
// case) followed by the rest, optionally after "//"; the whole may be wrapped
// in one pair of double quotation marks (as a registered Windows open command
// passes it) and one trailing "/" (as browsers add it) is dropped. The rest is
// percent-decoded ("%3D" gives "=", "+" stays "+") into cmdLine.
// Refused, with the reason in reason, when an escape is malformed or the
// decoded bytes are not UTF-8 text or hold a control character (NUL, line
// breaks). For NotALink and Refused cmdLine is left unchanged. reason never
// quotes the link, which carries the player's token.
LaunchLink decodeLaunchLink(const std::string& text, std::string& cmdLine, std::string& reason);

}  // namespace Settings
