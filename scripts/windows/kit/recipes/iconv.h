/* The iconv interface of the small iconv library the kit builds for the QR decoder
   (Windows has no iconv; the implementation is glib's Windows iconv, which maps to the system's
   code pages). */
#ifndef QUORVEL_KIT_ICONV_H
#define QUORVEL_KIT_ICONV_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void *iconv_t;
iconv_t iconv_open(const char *tocode, const char *fromcode);
int iconv_close(iconv_t cd);
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
#ifdef __cplusplus
}
#endif
#endif
