/* MD5 message digest, written from the algorithm's definition in RFC 1321. */
#include "Processor/md5.h"

#include <string.h>

/* Words are packed little-endian whatever the host's byte order. */
static void encode(unsigned char* output, const unsigned int* input, unsigned int length) {
    /* The length counts bytes, not words, and is expected to be a multiple of 4; the division
       drops any remainder. */
    unsigned int i;
    for (i = 0; i < length / 4; ++i) {
        output[4 * i] = (unsigned char)(input[i] & 0xff);
        output[4 * i + 1] = (unsigned char)((input[i] >> 8) & 0xff);
        output[4 * i + 2] = (unsigned char)((input[i] >> 16) & 0xff);
        output[4 * i + 3] = (unsigned char)((input[i] >> 24) & 0xff);
    }
}

/* Inverse of encode: the bytes 01 02 03 04 become the word 0x04030201. Each byte is widened to
   unsigned before its shift, because a promoted signed int could not hold a byte of 0x80 or more
   shifted by 24. */
static void decode(unsigned int* output, const unsigned char* input, unsigned int length) {
    unsigned int i;
    for (i = 0; i < length / 4; ++i) {
        output[i] = (unsigned int)input[4 * i] | ((unsigned int)input[4 * i + 1] << 8) |
                    ((unsigned int)input[4 * i + 2] << 16) | ((unsigned int)input[4 * i + 3] << 24);
    }
}

/* Evaluates x twice and needs n between 1 and 31, since a shift by 32 is undefined for a 32-bit
   word. The masks here and in STEP keep results to 32 bits even where unsigned int is wider. */
#define ROTATE_LEFT(x, n) ((((x) << (n)) | ((x) >> (32 - (n)))) & 0xffffffffu)

/* Bitwise choice: x picks the bit from y where it is 1 and from z where it is 0. G does the same
   with z as the selector. */
#define F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))

/* Only a is changed, yet it appears several times in the expansion, so the arguments must be plain
   variables without side effects. */
#define STEP(f, a, b, c, d, x, s, t)                              \
    do {                                                          \
        (a) = ((a) + f((b), (c), (d)) + (x) + (t)) & 0xffffffffu; \
        (a) = (ROTATE_LEFT((a), (s)) + (b)) & 0xffffffffu;        \
    } while (0)

/* Folds one 64-byte block into the state. The working copies a to d leave the old state intact
   until the final additions need it. */
static void transform(unsigned int state[4], const unsigned char block[64]) {
    unsigned int a = state[0];
    unsigned int b = state[1];
    unsigned int c = state[2];
    unsigned int d = state[3];
    unsigned int x[16];

    decode(x, block, 64);

    /* Round 1 */
    STEP(F, a, b, c, d, x[0], 7, 0xd76aa478u);
    /* The variables shift by one place at each step, so the word just updated becomes the second
       argument of the next; four steps bring them back to their first order. */
    STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756u);
    STEP(F, c, d, a, b, x[2], 17, 0x242070dbu);
    STEP(F, b, c, d, a, x[3], 22, 0xc1bdceeeu);
    STEP(F, a, b, c, d, x[4], 7, 0xf57c0fafu);
    STEP(F, d, a, b, c, x[5], 12, 0x4787c62au);
    STEP(F, c, d, a, b, x[6], 17, 0xa8304613u);
    STEP(F, b, c, d, a, x[7], 22, 0xfd469501u);
    STEP(F, a, b, c, d, x[8], 7, 0x698098d8u);
    STEP(F, d, a, b, c, x[9], 12, 0x8b44f7afu);
    STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1u);
    STEP(F, b, c, d, a, x[11], 22, 0x895cd7beu);
    STEP(F, a, b, c, d, x[12], 7, 0x6b901122u);
    STEP(F, d, a, b, c, x[13], 12, 0xfd987193u);
    STEP(F, c, d, a, b, x[14], 17, 0xa679438eu);
    STEP(F, b, c, d, a, x[15], 22, 0x49b40821u);

    /* Round 2 */
    STEP(G, a, b, c, d, x[1], 5, 0xf61e2562u);
    /* The word index advances by 5 modulo 16 in this round (1, 6, 11, 0), by 3 in round 3 and by 7
       in round 4, so each round uses all sixteen words once. */
    STEP(G, d, a, b, c, x[6], 9, 0xc040b340u);
    STEP(G, c, d, a, b, x[11], 14, 0x265e5a51u);
    STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aau);
    STEP(G, a, b, c, d, x[5], 5, 0xd62f105du);
    STEP(G, d, a, b, c, x[10], 9, 0x02441453u);
    STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681u);
    STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6u);
    STEP(G, d, a, b, c, x[14], 9, 0xc33707d6u);
    STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87u);
    STEP(G, b, c, d, a, x[8], 20, 0x455a14edu);
    STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905u);
    STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8u);
    STEP(G, c, d, a, b, x[7], 14, 0x676f02d9u);
    STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8au);

    /* Round 3 */
    STEP(H, a, b, c, d, x[5], 4, 0xfffa3942u);
    STEP(H, d, a, b, c, x[8], 11, 0x8771f681u);
    STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122u);
    STEP(H, b, c, d, a, x[14], 23, 0xfde5380cu);
    STEP(H, a, b, c, d, x[1], 4, 0xa4beea44u);
    STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9u);
    STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60u);
    STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70u);
    STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6u);
    STEP(H, d, a, b, c, x[0], 11, 0xeaa127fau);
    STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085u);
    STEP(H, b, c, d, a, x[6], 23, 0x04881d05u);
    STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039u);
    STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5u);
    STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8u);
    STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665u);

    /* Round 4 */
    STEP(I, a, b, c, d, x[0], 6, 0xf4292244u);
    STEP(I, d, a, b, c, x[7], 10, 0x432aff97u);
    STEP(I, c, d, a, b, x[14], 15, 0xab9423a7u);
    STEP(I, b, c, d, a, x[5], 21, 0xfc93a039u);
    STEP(I, a, b, c, d, x[12], 6, 0x655b59c3u);
    STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92u);
    STEP(I, c, d, a, b, x[10], 15, 0xffeff47du);
    STEP(I, b, c, d, a, x[1], 21, 0x85845dd1u);
    STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4fu);
    STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    STEP(I, c, d, a, b, x[6], 15, 0xa3014314u);
    STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1u);
    STEP(I, a, b, c, d, x[4], 6, 0xf7537e82u);
    STEP(I, d, a, b, c, x[11], 10, 0xbd3af235u);
    STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    STEP(I, b, c, d, a, x[9], 21, 0xeb86d391u);

    state[0] = (state[0] + a) & 0xffffffffu;
    state[1] = (state[1] + b) & 0xffffffffu;
    state[2] = (state[2] + c) & 0xffffffffu;
    state[3] = (state[3] + d) & 0xffffffffu;
}

/* Must run before the first md5_update. The buffer needs no clearing, as a zero count means none
   of it is in use. */
void md5_init(MD5Context* context) {
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
}

void md5_update(MD5Context* context, const unsigned char* input, unsigned int length) {
    /* The count is in bits, so shifting by 3 gives bytes and the mask gives how many wait in the
       buffer, 0 to 63. */
    unsigned int index = (context->count[0] >> 3) & 0x3f;
    unsigned int bitsLow = (length << 3) & 0xffffffffu;
    unsigned int partLength = 64 - index;
    unsigned int i = 0;

    /* The bit count is kept modulo 2^64 in two 32-bit words. */
    context->count[0] = (context->count[0] + bitsLow) & 0xffffffffu;
    /* A sum smaller than what was added means the low word wrapped, so one is carried. */
    if (context->count[0] < bitsLow) {
        context->count[1] = (context->count[1] + 1) & 0xffffffffu;
    }
    /* Adds the top three bits of length, which the shift into bitsLow pushed out. */
    context->count[1] = (context->count[1] + (length >> 29)) & 0xffffffffu;

    /* With 60 bytes buffered and 70 arriving, 4 complete the buffer, the loop hashes the next 64
       straight from input, and the last 2 are stored at the start of the buffer. */
    if (length >= partLength) {
        memcpy(&context->buffer[index], input, partLength);
        transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64) {
            transform(context->state, &input[i]);
        }
        index = 0;
    }
    /* When no block was completed, i is still 0 and index still marks the end of the buffered
       bytes, so the input is appended there. */
    if (length > i) {
        memcpy(&context->buffer[index], &input[i], length - i);
    }
}

void md5_final(MD5Context* context, unsigned char digest[16]) {
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    unsigned int index = (context->count[0] >> 3) & 0x3f;
    /* Pads to 56 bytes modulo 64, leaving room for the 8-byte length. At least one byte is always
       added: index 55 gives 1, and index 56 gives 64, the whole padding array. */
    unsigned int padLength = (index < 56) ? (56 - index) : (120 - index);

    /* The count must be saved before padding, because md5_update adds the padding to it as well. */
    encode(bits, context->count, 8);
    md5_update(context, padding, padLength);
    /* These 8 bytes fill the block exactly, so the last transform runs here and the state is ready
       to encode. */
    md5_update(context, bits, 8);
    encode(digest, context->state, 16);
}

/* The text buffer needs 33 chars: 32 digits and the terminator. The high half of each byte comes
   first, so 0x4f gives "4f". */
void md5_tostr(char* text, const unsigned char digest[16]) {
    static const char hexDigits[] = "0123456789abcdef";
    int i;
    for (i = 0; i < 16; ++i) {
        text[2 * i] = hexDigits[digest[i] >> 4];
        text[2 * i + 1] = hexDigits[digest[i] & 0x0f];
    }
    text[32] = '\0';
}
