/* Tolvar classic names: the portmapper's protocol. Its numbers keep their
 * names; struct pmap is Tolvar's mapping. */
#ifndef TOLVAR_CLASSIC_RPC_PMAP_PROT_H
#define TOLVAR_CLASSIC_RPC_PMAP_PROT_H

#include "types.h"

#define pmap mapping
#define pm_prog prog
#define pm_vers vers
#define pm_prot prot
#define pm_port port
#define pml_map map
#define pml_next next

#endif
