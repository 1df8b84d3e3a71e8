// Forced IRQL checking: while it is on, each time a thread raises to DISPATCH_LEVEL the machine pages the paged
// pool out (its pages made inaccessible). A touch of a paged-out page by a thread at DISPATCH_LEVEL or above is bug
// check IRQL_NOT_LESS_OR_EQUAL naming the driver that touched it; a touch below DISPATCH_LEVEL pages the page back
// in and the access goes on, so threads at PASSIVE_LEVEL use paged pool as ever, at the same time. Paged blocks of
// up to a page get one of the special pool; larger ones (and those the special pool cannot take) pages of their own.
// Blocks allocated while it is off are never paged out.
#pragma once

namespace nt {

// Off at start; test programs turn it on for every test.
void setForcedIrqlChecking(bool on);
bool forcedIrqlChecking();

}  // namespace nt
