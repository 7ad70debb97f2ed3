/*
 * Computes the chaining value of a run of whole BLAKE3 chunks and adds such values to an ordinary
 * hasher. Runs can be hashed in any order, since each works only on the caller's buffers; the
 * pushes must follow input order, because each one advances the hasher's chunk counter.
 */
#include "blake3_tree.h"

#include <string.h>

#include <blake3_impl.h>

enum { BATCH = 256, CHUNK_BLOCKS = BLAKE3_CHUNK_LEN / BLAKE3_BLOCK_LEN };

void vusk_blake3_subtree_cv(const uint8_t *input, size_t chunks, uint64_t counter, uint8_t *scratch,
                            uint8_t out[BLAKE3_OUT_LEN]) {
  const uint8_t *inputs[BATCH];
  uint8_t *level = scratch;                              /* chunks * 32 bytes */
  uint8_t *next = scratch + chunks * BLAKE3_OUT_LEN;     /* chunks * 16 bytes */
  for (size_t done = 0; done < chunks;) {
    size_t n = chunks - done < BATCH ? chunks - done : BATCH;
    for (size_t i = 0; i < n; ++i) inputs[i] = input + (done + i) * BLAKE3_CHUNK_LEN;
    blake3_hash_many(inputs, n, CHUNK_BLOCKS, IV, counter + done, true, 0, CHUNK_START, CHUNK_END,
                     level + done * BLAKE3_OUT_LEN);
    done += n;
  }
  /* Parents level by level: none of them is the root, which the hasher finalises. */
  for (size_t count = chunks; count > 1; count /= 2) {
    size_t parents = count / 2;
    for (size_t done = 0; done < parents;) {
      size_t n = parents - done < BATCH ? parents - done : BATCH;
      for (size_t i = 0; i < n; ++i) inputs[i] = level + (done + i) * 2 * BLAKE3_OUT_LEN;
      blake3_hash_many(inputs, n, 1, IV, 0, false, PARENT, 0, 0, next + done * BLAKE3_OUT_LEN);
      done += n;
    }
    /* The buffers trade places so that no level is overwritten while it is read. The smaller one
       suffices: 512 chunks give 256 parents, 8192 bytes. */
    uint8_t *swap = level;
    level = next;
    next = swap;
  }
  memcpy(out, level, BLAKE3_OUT_LEN);
}

/* The library's lazy merge: keep one stack entry per set bit of the chunks so far. */
static void merge_cv_stack(blake3_hasher *self, uint64_t total_chunks) {
  /* After two pushes of 512 chunks the counter is 1024, with one set bit, so the next push folds
     the two entries into one. */
  size_t keep = (size_t)popcnt(total_chunks);
  while (self->cv_stack_len > keep) {
    uint8_t *parent = &self->cv_stack[(self->cv_stack_len - 2) * BLAKE3_OUT_LEN];
    uint32_t cv[8];
    memcpy(cv, self->key, sizeof cv);
    blake3_compress_in_place(cv, parent, BLAKE3_BLOCK_LEN, 0, (uint8_t)(self->chunk.flags | PARENT));
    store_cv_words(parent, cv);
    self->cv_stack_len -= 1;
  }
}

void vusk_blake3_push_subtree(blake3_hasher *hasher, const uint8_t cv[BLAKE3_OUT_LEN], uint64_t chunks) {
  /* Merging uses the counter from before this subtree and leaves the new value unmerged, since its
     merge might be the root, which is left to finalising. */
  merge_cv_stack(hasher, hasher->chunk.chunk_counter);
  memcpy(&hasher->cv_stack[hasher->cv_stack_len * BLAKE3_OUT_LEN], cv, BLAKE3_OUT_LEN);
  hasher->cv_stack_len += 1;
  hasher->chunk.chunk_counter += chunks;
}
