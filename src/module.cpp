// The component module: the shared library that hosts load. Its content is
// the subsystems' static libraries, linked in whole.
