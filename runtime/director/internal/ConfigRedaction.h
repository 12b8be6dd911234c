// The two forms in which the director shows its configuration: whole, only
// to holders of all rights, and redacted for everybody else, without the
// agent distribution section and without any secret value, marked so that it
// can never be installed in place of the whole one.
//
// For the project's own libraries only: never installed.
#pragma once

#include <string>

class KRAMessage;

namespace kra_config {

// The subscription on which directors publish their configuration.
constexpr const char kPublication[] = "kraconf_subscription";
// The mark of a redacted copy, in the global section: a name of the protocol
// dictionary, as every element the binary form carries.
constexpr const char kRedactedMark[] = "read_only";

// A private copy of configuration (the caller's to destroy) carrying auth
// {0}: a client connection passes it only to clients holding all rights.
// Null without memory.
KRAMessage* wholeCopy(KRAMessage* configuration);
// A private copy without /data/system/configuration/distribution, without
// secret elements, with the mark below /data/global/configuration and
// without auth; null when it cannot be made whole (never a copy that still
// holds a secret).
KRAMessage* redactedCopy(KRAMessage* configuration);
// True when message holds the mark of a redacted copy.
bool isRedacted(KRAMessage* message);
// True when a target element of message is name.
bool targets(KRAMessage* message, const std::string& name);

} // namespace kra_config
