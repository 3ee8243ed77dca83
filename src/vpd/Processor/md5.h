/* MD5 digest (RFC 1321) with a plain C-callable interface. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MD5Context {
    unsigned int state[4];
    unsigned int count[2];
    unsigned char buffer[64];
} MD5Context;

void md5_init(MD5Context* context);
void md5_update(MD5Context* context, const unsigned char* input, unsigned int length);
void md5_final(MD5Context* context, unsigned char digest[16]);
/* 32 lowercase hexadecimal digits and a terminating zero: 33 bytes. */
void md5_tostr(char* text, const unsigned char digest[16]);

#ifdef __cplusplus
}
#endif
