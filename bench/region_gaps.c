/* Serial stretches of a program run with the GNU OpenMP runtime, loaded with LD_PRELOAD: the wall time
 * inside the parallel regions of more than one thread and the stretches between them, each stretch
 * filed under the pair (region before, region after). At exit it writes to the file named by
 * REGION_GAPS_OUT (else stderr):
 *   TOTAL <wall s> <inside s> <outside s>
 *   GAP <s> <count> <module offset of the region before, 0x0 at start> <offset of the region after, 0x0 at exit>
 * bench_whole_model.sh turns the offsets into names with addr2line.
 *   cc -O2 -shared -fPIC -o region_gaps.so region_gaps.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*Body)(void*);

enum { kPairs = 4096 };
static struct {
    void* before;
    void* after;
    long count;
    double seconds;
} pairs[kPairs];
static int pairCount;
static double start, inside, lastEnd;
static void* lastBody;
static int depth; /* a region opened inside a region is part of the outer one */

static double Now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

static unsigned long Offset(void* f) {
    Dl_info d;
    if (!f || !dladdr(f, &d)) return 0;
    return (unsigned long)((char*)f - (char*)d.dli_fbase);
}

static void File(void* before, void* after, double seconds) {
    int i = 0;
    while (i < pairCount && !(pairs[i].before == before && pairs[i].after == after)) ++i;
    if (i == pairCount) {
        if (pairCount == kPairs) return;
        pairs[i].before = before;
        pairs[i].after = after;
        ++pairCount;
    }
    ++pairs[i].count;
    pairs[i].seconds += seconds;
}

static void Report(void) {
    const double end = Now();
    File(lastBody, 0, end - lastEnd);
    const char* name = getenv("REGION_GAPS_OUT");
    FILE* out = name ? fopen(name, "w") : stderr;
    if (!out) return;
    fprintf(out, "TOTAL %.6f %.6f %.6f\n", end - start, inside, end - start - inside);
    for (int i = 0; i < pairCount; ++i)
        fprintf(out, "GAP %.6f %ld 0x%lx 0x%lx\n", pairs[i].seconds, pairs[i].count, Offset(pairs[i].before),
                Offset(pairs[i].after));
    if (out != stderr) fclose(out);
}

__attribute__((constructor)) static void Start(void) {
    start = lastEnd = Now();
    atexit(Report);
}

/* Around one region: a team of one thread counts as serial work. */
#define AROUND(fn, threads, call)                     \
    do {                                              \
        if ((threads) == 1 || depth > 0) {            \
            ++depth;                                  \
            call;                                     \
            --depth;                                  \
            break;                                    \
        }                                             \
        const double s = Now();                       \
        File(lastBody, (void*)(fn), s - lastEnd);     \
        ++depth;                                      \
        call;                                         \
        --depth;                                      \
        lastEnd = Now();                              \
        inside += lastEnd - s;                        \
        lastBody = (void*)(fn);                       \
    } while (0)

void GOMP_parallel(Body fn, void* data, unsigned threads, unsigned flags) {
    static void (*real)(Body, void*, unsigned, unsigned);
    if (!real) real = (void (*)(Body, void*, unsigned, unsigned))dlsym(RTLD_NEXT, "GOMP_parallel");
    AROUND(fn, threads, real(fn, data, threads, flags));
}

#define LOOP_WITH_CHUNK(name)                                                                                  \
    void name(Body fn, void* data, unsigned threads, long first, long end, long step, long chunk,             \
              unsigned flags) {                                                                                \
        static void (*real)(Body, void*, unsigned, long, long, long, long, unsigned);                          \
        if (!real) real = (void (*)(Body, void*, unsigned, long, long, long, long, unsigned))dlsym(RTLD_NEXT, \
                                                                                                  #name);      \
        AROUND(fn, threads, real(fn, data, threads, first, end, step, chunk, flags));                          \
    }
#define LOOP_RUNTIME(name)                                                                                     \
    void name(Body fn, void* data, unsigned threads, long first, long end, long step, unsigned flags) {        \
        static void (*real)(Body, void*, unsigned, long, long, long, unsigned);                                \
        if (!real) real = (void (*)(Body, void*, unsigned, long, long, long, unsigned))dlsym(RTLD_NEXT, #name); \
        AROUND(fn, threads, real(fn, data, threads, first, end, step, flags));                                 \
    }

LOOP_WITH_CHUNK(GOMP_parallel_loop_static)
LOOP_WITH_CHUNK(GOMP_parallel_loop_dynamic)
LOOP_WITH_CHUNK(GOMP_parallel_loop_guided)
LOOP_WITH_CHUNK(GOMP_parallel_loop_nonmonotonic_dynamic)
LOOP_WITH_CHUNK(GOMP_parallel_loop_nonmonotonic_guided)
LOOP_RUNTIME(GOMP_parallel_loop_runtime)
LOOP_RUNTIME(GOMP_parallel_loop_nonmonotonic_runtime)
LOOP_RUNTIME(GOMP_parallel_loop_maybe_nonmonotonic_runtime)
