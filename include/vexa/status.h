/* Status codes of the API: negative integers in one code space. */
#ifndef VEXA_STATUS_H
#define VEXA_STATUS_H

enum {
  VEXA_OK = 0,
  VEXA_ERR_NOT_INITIALISED = -100,     /* not initialised or scanner unusable */
  VEXA_ERR_BAD_SCAN_JOB = -101,
  VEXA_ERR_BAD_PARAMETER = -102,
  VEXA_ERR_BAD_FILE_NAME = -103,
  VEXA_ERR_UNSUPPORTED_IMAGE = -104,
  VEXA_ERR_FILE_OPEN = -105,
  VEXA_ERR_NO_MEMORY = -106,
  VEXA_ERR_READ_WRITE = -107,          /* a file read or written short */
  VEXA_ERR_ALREADY_INITIALISED = -114,
  VEXA_ERR_SCANNER_NOT_INITIALISED = -124,
  VEXA_ERR_SCANNER_MISSING = -125,
  VEXA_ERR_TIMEOUT_PARTIAL = -207,     /* part of the document received */
  VEXA_ERR_DEVICE = -211,              /* unmapped SCSI-model library code */
  VEXA_ERR_FEEDER_EMPTY = -212,
  VEXA_ERR_DEVICE_UNMAPPED = -213,     /* unmapped device-library code */
  VEXA_ERR_DOUBLE_FEED = -217,
  VEXA_ERR_COVER_OPEN = -219,
  VEXA_ERR_JAM = -220,
  VEXA_ERR_BITMAP_SHORT = -222,        /* a bitmap file written short */
  VEXA_ERR_COMPRESSION = -232,
  VEXA_ERR_DISK_WRITE = -233,
  VEXA_ERR_BAD_VALUE = -552,
  VEXA_ERR_BAD_DEPTH = -555,           /* depth a writer or trim does not take */
  VEXA_ERR_NO_SETTINGS_FILE = -557,
  VEXA_ERR_UNSUPPORTED_FUNCTION = -605,
  VEXA_ERR_IMAGE_TOO_LONG = -607,
  VEXA_ERR_BUFFER_TOO_SMALL = -624,
  VEXA_ERR_LIBRARY_MISSING = -645,

  /* Codes added by the parameters, log and settings (api/). */
  VEXA_ERR_OLD_FIRMWARE = -235,        /* the device configuration found no connection */
  VEXA_ERR_WINDOW_SLOT = -108,         /* image window slot outside 1..8 (or without window) */
  VEXA_ERR_WINDOW_IN_USE = -109,       /* the slot already has an image window */
  VEXA_ERR_WINDOW_NOT_CREATED = -110,  /* the image window could not be made */
  VEXA_ERR_WINDOW_NONE = -111,         /* the slot has no image window */
  VEXA_ERR_PAGE_UNREADABLE = -112,     /* the page to show cannot be read */
  VEXA_API_CODES_END_ = -100000,

  /* Codes added by the image codecs and files (image/). */
  VEXA_ERR_MEMORY_ALLOCATION = -223,   /* no memory to read a BMP or JPEG file */
  VEXA_ERR_MICR_TAG_NOT_FOUND = -315,  /* the code-line tag is missing or unreadable */
  VEXA_ERR_NOT_TIFF = -316,            /* operation on a non-TIFF image */
  VEXA_ERR_MICR_TAG_SET = -317,        /* the code-line tag could be neither added nor changed */
  VEXA_ERR_COPY_TO_ITSELF = -318,      /* source and destination are one file */
  VEXA_ERR_MICR_TAG_WRITE = -319,      /* the copy with the code-line tag could not be written */
  VEXA_IMAGE_CODES_END_ = -100001,

  /* Codes added by the device back ends (device/). */
  VEXA_ERR_NOT_ENABLED = -216,         /* scanner never reported scanning enabled */
  VEXA_ERR_NO_CARTRIDGE = -553,        /* ink-jet printer configured, no cartridge */
  VEXA_ERR_DOC_TOO_SHORT = -614,       /* device error bit 0x1 */
  VEXA_ERR_LIB_NOT_CONNECTED = -615,   /* first-generation library codes -1 to 1248 */
  VEXA_ERR_LIB_BAD_HANDLE = -616,      /* map to -615 to -642 (see the device */
  VEXA_ERR_LIB_BAD_ARGUMENT = -617,    /* library's code table) */
  VEXA_ERR_NO_STATUS = -618,           /* both status words stay 0 */
  VEXA_ERR_DOC_IN_TRACK = -622,        /* a document is in the track */
  VEXA_ERR_FRANKER = -644,
  VEXA_ERR_USER_HALT = -646,           /* HN3600 stopped by the user, track empty */
  VEXA_DEVICE_CODES_END_ = -100002,

  /* Codes added by the pipeline, MICR and services. */
  VEXA_ERR_NO_SERIAL = -126,           /* the scanner reports no serial number */
  VEXA_ERR_BMP_NO_MEMORY = -201,       /* RawToBMP: no work block */
  VEXA_ERR_BMP_CREATE = -202,          /* RawToBMP: the file cannot be created */
  VEXA_ERR_BMP_SHORT_WRITE = -203,     /* RawToBMP: a short write */
  VEXA_ERR_ENDORSE_TYPE = -701,        /* not a print-head type */
  VEXA_ERR_ENDORSE_OPEN = -702,        /* a bitmap is already open, none is open, or no memory */
  VEXA_ERR_ENDORSE_TURN = -703,        /* no memory to turn the bitmap */
  VEXA_ERR_ENDORSE_WRITE = -704,       /* the bitmap could not be written */
  VEXA_ERR_ENDORSE_FONT = -705,        /* reserved for the endorsement font */
  VEXA_ERR_ENDORSE_FIT = -706,         /* no open bitmap for the text, or it does not fit */
  VEXA_ERR_STATS_OPEN = -707,          /* the statistics file cannot be opened */
  VEXA_ERR_STATS_READ = -708,
  VEXA_ERR_STATS_WRITE = -709,
  /* Codes added by the scan pipeline. */
  VEXA_ERR_LOW_INK = -241,             /* "Error Low Ink": the missing-endorsement gate refused */
  /* Codes of the special-document entries that refuse a document. */
  VEXA_ERR_SPECIAL_FRAUD = -236,       /* "Error Special Document Handing Fraud Alert" (Options 0x400) */
  VEXA_ERR_SPECIAL_USER1 = -237,       /* "... User 1 Alert" (0x800) */
  VEXA_ERR_SPECIAL_USER2 = -238,       /* "... User 2 Alert" (0x1000) */
  VEXA_ERR_SPECIAL_USER3 = -239,       /* "... User 3 Alert" (0x2000) */
  VEXA_ERR_SPECIAL_USER4 = -240,       /* "... User 4 Alert" (0x4000) */
  VEXA_OTHER_CODES_END_ = -100003
};

#endif
