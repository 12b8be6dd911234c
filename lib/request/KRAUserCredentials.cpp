/*
 * Builds credentials from numeric user and group ids, umask 0.
 */
#include "lib/request/KRAUserCredentials.h"

KRAUserCredentials::KRAUserCredentials(int uid, int gid) : user(uid), group(gid), umask(0)
{}
