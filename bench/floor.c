/* The floor for bench/run.sh: one pass over a dpkg status file that writes the six fields of
 * bench.xml.in as ravlon's XML report has them, reading and writing through small buffers. It
 * is no reader of dpkg databases (no journals, no multi-arch instances, no continuation lines,
 * values past 4 KiB cut): it shows what the bytes cost, nothing more. On the generated sets
 * its report is byte for byte ravlon's. */
#include <stdio.h>
#include <string.h>

enum { Fields = 6, ValueBytes = 4096, LineBytes = 1 << 20 };

static const char* const names[Fields] = {"Package",        "Version",    "Architecture",
                                          "Installed-Size", "Maintainer", "Status"};
static const char* const columns[Fields] = {"Package isKey=\"true\"", "Version",    "Architecture",
                                            "InstalledSize",          "Maintainer", "Status"};
static const char* const ends[Fields] = {"Package",       "Version",    "Architecture",
                                         "InstalledSize", "Maintainer", "Status"};

static char values[Fields][ValueBytes];
static size_t lengths[Fields];
static int any;

static void escaped(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case '&':
                fputs("&amp;", stdout);
                break;
            case '<':
                fputs("&lt;", stdout);
                break;
            case '>':
                fputs("&gt;", stdout);
                break;
            default:
                putchar_unlocked(text[i]);
        }
    }
}

static void row(void) {
    if (!any) {
        return;
    }
    fputs("\n\t<Packages version=\"1\">\n", stdout);
    for (int i = 0; i < Fields; ++i) {
        printf("\t\t<%s>", columns[i]);
        escaped(values[i], lengths[i]);
        printf("</%s>\n", ends[i]);
        lengths[i] = 0;
    }
    fputs("\t</Packages>\n", stdout);
    any = 0;
}

static void line(const char* text, size_t length) {
    if (length == 0) {
        row();
        return;
    }
    for (int i = 0; i < Fields; ++i) {
        const size_t name = strlen(names[i]);
        if (length > name && text[name] == ':' && memcmp(text, names[i], name) == 0) {
            size_t start = name + 1;
            while (start < length && text[start] == ' ') {
                ++start;
            }
            lengths[i] = length - start < ValueBytes ? length - start : ValueBytes;
            memcpy(values[i], text + start, lengths[i]);
            any = 1;
            return;
        }
    }
}

int main(int argc, char** argv) {
    static char buffer[LineBytes];
    static char out[1 << 16];
    FILE* in = argc == 2 ? fopen(argv[1], "rb") : NULL;
    if (in == NULL) {
        fprintf(stderr, "usage: floor STATUS-FILE\n");
        return 1;
    }
    setvbuf(stdout, out, _IOFBF, sizeof out);
    fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelbrinQorRegistryScan>\n", stdout);
    size_t kept = 0;
    size_t got;
    while ((got = fread(buffer + kept, 1, sizeof buffer - kept, in)) > 0) {
        size_t end = kept + got;
        size_t start = 0;
        for (const char* feed; (feed = memchr(buffer + start, '\n', end - start)) != NULL;) {
            line(buffer + start, (size_t)(feed - (buffer + start)));
            start = (size_t)(feed - buffer) + 1;
        }
        if (start == 0 && end == sizeof buffer) {
            fprintf(stderr, "floor: a line longer than %d bytes\n", LineBytes);
            return 1;
        }
        memmove(buffer, buffer + start, end - start);
        kept = end - start;
    }
    line(buffer, kept);
    row();
    fputs("\n\n</VelbrinQorRegistryScan>\n", stdout);
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
