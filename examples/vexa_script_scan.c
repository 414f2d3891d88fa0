/* vexa_script_scan: a C program that drives the settings-string scan interface:
 * opens the scanner with ScriptInit, configures it with one settings text
 * (scan to numbered files in a folder from index 7, the data file in text
 * or XML form, double feeds carried through) and scans batches with
 * ScriptScanBatch until the feeder is empty. For each call it prints the
 * status and the code line; for each document delivered, the names
 * ScriptGetInfo reports, the front TIFF's size, and whether the data file's
 * first line (text form) or MICRLINE element (XML form) holds that code line
 * and its image size that of the front TIFF.
 *
 * Usage: vexa_script_scan FOLDER XML
 * Exit status: 0 when the feeder ran empty and every data file agreed, 1
 * otherwise. */
#include <vexa/vexa.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_CALLS 20

static const char* Meaning(int32_t status) {
  switch (status) {
    case 0: return "document";
    case VEXA_ERR_DOUBLE_FEED: return "double feed";
    case VEXA_ERR_FEEDER_EMPTY: return "feeder empty";
    case VEXA_ERR_JAM: return "jam";
    default: return "error";
  }
}

/* The whole file, NUL-terminated, or NULL. */
static char* ReadFile(const char* name) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return NULL;
  char* text = NULL;
  size_t size = 0;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    char* more = realloc(text, size + n + 1);
    if (more == NULL) break;
    text = more;
    memcpy(text + size, chunk, n);
    size += n;
  }
  fclose(f);
  if (text != NULL) text[size] = '\0';
  return text;
}

/* The code line as the XML form writes it. */
static void XmlSymbols(char* line) {
  for (; *line != '\0'; ++line) {
    if (*line == ';') *line = 'A';
    else if (*line == ':') *line = 'T';
    else if (*line == '<') *line = 'O';
    else if (*line == '-') *line = 'D';
  }
}

/* Whether the data file holds the code line and the front TIFF's size. */
static int DataFileAgrees(const char* name, int xml, const char* code_line, int32_t size) {
  char* text = ReadFile(name);
  if (text == NULL) return 0;
  char want[2 * VEXA_PIPELINE_LINE_SIZE + 64];
  int ok;
  if (xml) {
    char line[VEXA_PIPELINE_LINE_SIZE];
    snprintf(line, sizeof line, "%s", code_line);
    XmlSymbols(line);
    snprintf(want, sizeof want, "<MICRLINE>\r\n\t\t%s\r\n\t</MICRLINE>", line);
    ok = strstr(text, want) != NULL;
    snprintf(want, sizeof want, "<IMAGESIZE>\r\n\t\t\t%d\r\n", (int)size);
    ok = ok && strstr(text, want) != NULL;
  } else {
    snprintf(want, sizeof want, "%s\r\n", code_line);
    ok = strncmp(text, want, strlen(want)) == 0;
    /* Line 17: the size. */
    const char* p = text;
    for (int i = 0; i < 16 && p != NULL; ++i) {
      p = strstr(p, "\r\n");
      if (p != NULL) p += 2;
    }
    snprintf(want, sizeof want, "%d\r\n", (int)size);
    ok = ok && p != NULL && strncmp(p, want, strlen(want)) == 0;
  }
  free(text);
  return ok;
}

/* The data file's double-feed flag: line 18 of the text form, the
 * DOUBLEFEED element of the XML form; -1 when it cannot be read. */
static int DoubleFeedFlag(const char* name, int xml) {
  char* text = ReadFile(name);
  if (text == NULL) return -1;
  int flag = -1;
  const char* p = text;
  if (xml) {
    p = strstr(text, "<DOUBLEFEED>\r\n\t\t\t");
    if (p != NULL) flag = p[strlen("<DOUBLEFEED>\r\n\t\t\t")] - '0';
  } else {
    for (int i = 0; i < 17 && p != NULL; ++i) {
      p = strstr(p, "\r\n");
      if (p != NULL) p += 2;
    }
    if (p != NULL) flag = p[0] - '0';
  }
  free(text);
  return flag == 0 || flag == 1 ? flag : -1;
}

/* The last part of a path. */
static const char* Base(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: vexa_script_scan FOLDER XML\n");
    return 2;
  }
  const int xml = atoi(argv[2]) != 0;
  int32_t status = ScriptInit();
  char model[32] = "";
  ScriptGetInfo(2, model, sizeof model);
  printf("ScriptInit => %d, model %s\n", status, model);
  if (status < 0) return 1;
  char settings[1024];
  snprintf(settings, sizeof settings,
           "SCANFILE=1\r\nFILEPATH=%s\r\nINDEX=7\r\nXMLFILEFORMAT=%d\r\nMICRFILE=m%%07d.%s\r\nDOUBLEFEED=2\r\n", argv[1],
           xml, xml ? "xml" : "txt");
  status = ScriptSetOptions(settings);
  printf("ScriptSetOptions => %d\n", status);
  int agreed = 1;
  int calls = 0;
  while (calls < MAX_CALLS) {
    char code_line[VEXA_PIPELINE_LINE_SIZE];
    char index[32] = "";
    ScriptGetInfo(19, index, sizeof index);
    ++calls;
    status = ScriptScanBatch(NULL, NULL, NULL, NULL, code_line, NULL, NULL);
    printf("%2d  index %-3s %4d  %-12s %s\n", calls, index, status, Meaning(status), code_line);
    if (status == VEXA_ERR_FEEDER_EMPTY) break;
    if (status < 0) continue;
    char names[5][300];
    for (int item = 13; item <= 17; ++item) {
      if (ScriptGetInfo(item, names[item - 13], sizeof names[0]) != 0) names[item - 13][0] = '\0';
    }
    const int32_t size = ScriptFileSize(names[0]);
    const int ok = DataFileAgrees(names[4], xml, code_line, size);
    agreed = agreed && ok;
    printf("    %s %s %s %s %s  front size %s  data file %s, double feed %d\n", Base(names[0]), Base(names[1]),
           Base(names[2]), Base(names[3]), Base(names[4]), size > 0 ? "ok" : "missing", ok ? "agrees" : "DIFFERS",
           DoubleFeedFlag(names[4], xml));
  }
  int32_t exit_status = ScriptExit();
  printf("ScriptExit => %d\n", exit_status);
  return status == VEXA_ERR_FEEDER_EMPTY && exit_status >= 0 && agreed ? 0 : 1;
}
