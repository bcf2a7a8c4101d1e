/* The stand-alone program's entry, option parser, option scanner and usage
 * text. The program parses its options on its single thread, then starts
 * the services layer; its log file stays open until the process ends.
 *
 * Implements the program's part of ss/ns_gensvc.h (ntssMain to ntssUsage). */
#define SS_SRC_FILE "ns_gen"

#include "ss/ns_gensvc.h"

#include "ss/ss_gen.h"
#include "ss/ss_init.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int ntssOptInd = 1;
const char *ntssOptArg = NULL;
int ntssOptPos = 1;

int ntssGetOpt(int argc, char **argv, const char *opts) {
  /* Words past the count are never read, whatever the position says. */
  if (ntssOptInd >= argc || argv == NULL || opts == NULL || argv[ntssOptInd] == NULL) {
    ntssOptPos = 1;
    return -1;
  }
  const char *word = argv[ntssOptInd];
  /* A position left over from another scan that is not inside this word
   * starts the word again, so that the terminator is never taken for an
   * option character. */
  if (ntssOptPos < 1 || size_t(ntssOptPos) >= strlen(word)) {
    ntssOptPos = 1;
  }
  if (ntssOptPos == 1) {
    if (word[0] == '\0') {
      return -1;
    }
    if (strcmp(word, "--") == 0) {
      ntssOptInd++;
      return -1;
    }
    /* A lone "-" is a word, not an option. */
    if (word[0] != '-' || word[1] == '\0') {
      ntssOptInd++;
      return '?';
    }
  }
  const int c = (unsigned char)word[ntssOptPos];
  const char *hit = c == ':' ? NULL : strchr(opts, c);
  if (hit == NULL) {
    ntssOptPos++;
    if (word[ntssOptPos] == '\0') {
      ntssOptInd++;
      ntssOptPos = 1;
    }
    return '?';
  }
  if (hit[1] == ':') {
    if (word[ntssOptPos + 1] != '\0') {
      ntssOptArg = &word[ntssOptPos + 1];
      ntssOptInd++;
    } else {
      ntssOptInd++;
      if (ntssOptInd >= argc) {
        ntssOptPos = 1;
        return '?';
      }
      ntssOptArg = argv[ntssOptInd];
      ntssOptInd++;
    }
    ntssOptPos = 1;
    return c;
  }
  ntssOptArg = NULL;
  ntssOptPos++;
  if (word[ntssOptPos] == '\0') {
    ntssOptInd++;
    ntssOptPos = 1;
  }
  return c;
}

void ntssParseOpts(int argc, char **argv) {
  ntssOptInd = 1;
  ssdLogFile = NULL;
  int c;
  while ((c = ntssGetOpt(argc, argv, "o:s:?:")) != -1) {
    switch (c) {
      case 'o':
        ssdLogFile = CreateFileA(ntssOptArg, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (ssdLogFile == INVALID_HANDLE_VALUE) {
          return;
        }
        break;
      case 's':
        ssdCfgProcId = U16(strtol(ntssOptArg, NULL, 0));
        break;
      case '?':
        ntssUsage();
        break;
      default:
        break;
    }
  }
  ntssOptInd = 1;
}

void ntssUsage(void) {
  static const char *const lines[] = {
      "Usage: untssi -c <cfgFile> [-w] [-d <level>] [-h]\n\n",
      "       -o <log file> -- ouput log file\n",
      "       -s <stack id> -- Stack Id\n",
      "       -?            -- print this menu\n",
  };
  for (const char *l : lines) {
    Txt txt[512];
    snprintf(txt, sizeof txt, "%s", l);
    ssdPrntTxt(0, txt);
  }
}

int ntssMain(int argc, char **argv) {
  ntssParseOpts(argc, argv);
  (void)SInit();
  return 0;
}
