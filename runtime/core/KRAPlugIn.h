// The interface of a plug-in library for plug-in authors. A plug-in is the
// file N.so in the subdirectory N of the agent's plug-in directory (or a path
// its N.voc names), with its configuration sections in N.conf beside it. The
// director loads it with dlopen(RTLD_NOW | RTLD_GLOBAL): the operator factories
// the library defines as static objects register themselves then; afterwards
// initKRAPlugIn runs once. A library that anyone but root (or the director's
// own user) could have replaced, or that is reached through a symbolic link,
// is never loaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called once after loading: 0 on success. Any other result unloads the
// library and fails the load.
int initKRAPlugIn(void);

// Optional: called once before the library is unloaded, after its operators
// have left the director.
int finiKRAPlugIn(void);

#ifdef __cplusplus
}
#endif
