/* Symbol export and linkage of the API. */
#ifndef VEXA_EXPORT_H
#define VEXA_EXPORT_H

#ifdef __cplusplus
#define VEXA_EXTERN_C extern "C"
#else
#define VEXA_EXTERN_C
#endif

/* libvexa.so is built with hidden visibility; only entry points marked
 * VEXA_API are exported. */
#define VEXA_API VEXA_EXTERN_C __attribute__((visibility("default")))

#endif
