// The abort codes with which a dropped connection ends its requests, turned
// into the client errors that callers see.
#pragma once

struct KRARequestErrorData;

// 0 with *out set for a known abort code; -1, *out unchanged, for any other.
int mapTransportError(int code, KRARequestErrorData* out);
