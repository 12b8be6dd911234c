// Facts of the protocol that every message carries in its header, whatever its
// form and whichever library reads it: the protocol version this system
// speaks and the bits of a message's type attribute.
#pragma once

// The protocol version written into the messages this system makes and given
// to a message that carries none: major * 10000 + minor * 100 + patch, so
// 3.0.3. Peers of other versions are still read; the thresholds that tell old
// peers apart belong to the rules that use them.
constexpr int KRA_PROTOCOL_VERSION = 30003;

// Bits of a message's type attribute.
enum KRAMessageTypeFlags {
    KRA_MSG_MORE = 1,     // not the final answer: progress, sub-request or timeout report
    KRA_MSG_REQUEST = 2,  // a request
    KRA_MSG_REQUEUE = 4,  // a request handed back to be queued again
    KRA_MSG_TIMEOUT = 8,  // the operator asks for more time
    KRA_MSG_COMPLEX = 16, // a sub-request whose answers go back to its sender
};
