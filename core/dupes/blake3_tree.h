/* Subtree hashing over BLAKE3's own compression functions (blake3_impl.h), which the library's public API lacks:
 * it lets several threads hash disjoint power-of-two runs of whole chunks and merge their chaining values into one
 * ordinary hasher, giving the standard digest. */
#ifndef VUSK_DUPES_BLAKE3_TREE_H
#define VUSK_DUPES_BLAKE3_TREE_H
#include <stddef.h>
#include <stdint.h>

#include <blake3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The chaining value of the subtree of `chunks` whole 1024-byte chunks (a power of two, at least 2) that starts at
 * chunk number `counter` of an unkeyed hash. `scratch` holds at least 48 * `chunks` bytes. */
void vusk_blake3_subtree_cv(const uint8_t *input, size_t chunks, uint64_t counter, uint8_t *scratch,
                            uint8_t out[BLAKE3_OUT_LEN]);

/* Adds a subtree's chaining value to a hasher that holds no partial chunk, as blake3_hasher_update does for the
 * subtrees it hashes itself, and moves its chunk counter past the subtree's `chunks` chunks. The subtree must
 * start at the hasher's chunk counter, which it must divide evenly. */
void vusk_blake3_push_subtree(blake3_hasher *hasher, const uint8_t cv[BLAKE3_OUT_LEN], uint64_t chunks);

#ifdef __cplusplus
}
#endif
#endif
