#pragma once
// Process-wide resource settings made at start, before other threads exist.

namespace zorvel::desktop {

// Every joined room holds a few dozen sockets, so the common soft limit of
// 1,024 descriptors runs out long before the hard limit does: the soft
// limit is raised to the hard one, as desktop programs with many sockets
// do. A failure leaves the limit as it was and says so in one line on
// standard error.
void raise_descriptor_limit();

// Large blocks (a page message, a reply) are mapped on their own and given
// back to the system when freed, rather than kept in the allocator's pools
// once the first such block has been freed.
void return_large_blocks();

}  // namespace zorvel::desktop
