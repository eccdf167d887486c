/* The release of the library these headers belong to. The build reads the
 * numbers from here: the package files, the shared library's file name, the
 * DLL's version resource and every program's --version give the same. */
#ifndef TOLVAR_VERSION_H
#define TOLVAR_VERSION_H

/* A change of the major number is a change of the binary interface (the
 * shared library becomes libtolvar32.so.<major>); minor releases add, patch
 * releases mend. */
#define TOLVAR_VERSION_MAJOR 1
#define TOLVAR_VERSION_MINOR 2
#define TOLVAR_VERSION_PATCH 0

/* "1.2.0" */
#define TOLVAR_VERSION_STRING "1.2.0"

/* One number that orders releases: 10200 for 1.2.0. */
#define TOLVAR_VERSION_NUMBER (TOLVAR_VERSION_MAJOR * 10000 + TOLVAR_VERSION_MINOR * 100 + TOLVAR_VERSION_PATCH)

#endif
