// AES-CTR for the SSH library, cheap per call. That library ciphers each
// 16-byte block with a call of its own; OpenSSL's CTR costs a few hundred
// instructions per call. Ours makes the keystream a few KiB at a time with
// OpenSSL's own AES-CTR and XORs it in per call, so a block costs little
// more than the XOR.
//
// The SSH library reaches it through its reference to OpenSSL's
// constructors of the AES-CTR ciphers: an exported definition in the
// program when that library is shared, the linker's symbol wrapping when
// it is linked in (cmake decides, VORP_HAVE_SSH_CTR_WRAP). Whoever else in the
// process asks for those constructors gets the same cipher: a complete
// AES-CTR (any key length, IV, call length; re-keying, new IVs, copies).
#pragma once

#ifdef VORP_HAVE_SSH_BATCH_CTR

struct evp_cipher_st;

namespace vorp::engine {

// The cipher for a 16, 24 or 32-byte key; null for other lengths. Built
// once, lives as long as the process (OpenSSL's name table may hold it).
const evp_cipher_st *batch_ctr_cipher(int key_bytes);

// Builds the three before the first SSH session. Calling it is also what
// brings the definitions above into a program linked from the static
// library: nothing else there names them.
void prepare_batch_ctr();

}  // namespace vorp::engine

#endif
