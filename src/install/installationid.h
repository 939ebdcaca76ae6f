#pragma once
// The installation's identity: a random UUID made once and kept in
// "launcher/installation.id", so that an installation answers the same way
// to every staged rollout of the launcher from run to run. It says nothing
// about the player and never leaves the machine.

#include <string>

namespace Install {

// Path of the identity file in the installation at projectDir.
std::string installationIdPath(const std::string& projectDir);

// The identity stored in the installation. A missing file, or one that does
// not hold exactly one UUID in text form (36 characters, lower-case hex
// digits in groups of 8-4-4-4-12, an optional line break), is replaced by a
// new random identity; a new one is logged (INFO when there was none,
// WARNING when a damaged one was replaced). When it cannot be stored, the
// new identity still serves this run (WARNING line). Empty only when the
// platform has no random source. Worker thread.
std::string installationId(const std::string& projectDir);

// Whether text is one UUID in the form above.
bool isInstallationId(const std::string& text);

}  // namespace Install
