// Preloaded into the browser by record.sh: notes the order in which the program's functions are
// first called. Each function's first byte is replaced by a breakpoint; the first trap puts the byte
// back and takes the next number, so every function costs one trap and then runs at full speed.
//
//   FIRST_CALL_SYMBOLS  "offset name" lines of the program's functions, sorted by offset (nm -n)
//   FIRST_CALL_OUT      where to write "number offset" lines, FIRST_CALL_AFTER seconds after start
//   FIRST_CALL_EXE      a part of the program's path; other programs started with it are left alone
#define _GNU_SOURCE
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

static uintptr_t loadBase, textStart, textEnd;
static uintptr_t* entries;  // sorted
static unsigned char* savedBytes;
static unsigned* firstCall;  // 0: not called yet
static unsigned count, calls;

static long entryIndex(uintptr_t address) {
    long lo = 0, hi = (long)count - 1;
    while (lo <= hi) {
        long mid = lo + (hi - lo) / 2;
        if (entries[mid] == address) return mid;
        if (entries[mid] < address) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

static void onTrap(int sig, siginfo_t* info, void* context) {
    (void)info;
    ucontext_t* uc = context;
    uintptr_t pc = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP] - 1;
    long i = entryIndex(pc);
    if (i < 0) {  // not ours: let it do what it would have done
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    // Another thread may have put the byte back in the meantime; then only the jump back is left.
    if (__atomic_exchange_n((unsigned char*)pc, savedBytes[i], __ATOMIC_SEQ_CST) == 0xCC)
        __atomic_store_n(&firstCall[i], __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST), __ATOMIC_SEQ_CST);
    uc->uc_mcontext.gregs[REG_RIP] = (greg_t)pc;
}

static int findProgram(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size, (void)data;
    if (info->dlpi_name && info->dlpi_name[0]) return 0;  // the program itself has no name here
    loadBase = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* p = &info->dlpi_phdr[i];
        if (p->p_type == PT_LOAD && (p->p_flags & PF_X)) {
            textStart = loadBase + p->p_vaddr;
            textEnd = textStart + p->p_memsz;
        }
    }
    return 1;
}

static void* writeLater(void* unused) {
    (void)unused;
    const char* after = getenv("FIRST_CALL_AFTER");
    sleep(after ? (unsigned)atoi(after) : 7);
    FILE* out = fopen(getenv("FIRST_CALL_OUT"), "w");
    if (!out) return NULL;
    for (unsigned i = 0; i < count; ++i)
        if (firstCall[i]) fprintf(out, "%u %lx\n", firstCall[i], (unsigned long)(entries[i] - loadBase));
    fclose(out);
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    const char* symbols = getenv("FIRST_CALL_SYMBOLS");
    const char* wanted = getenv("FIRST_CALL_EXE");
    if (!symbols || !getenv("FIRST_CALL_OUT")) return;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    if (wanted && !strstr(exe, wanted)) return;
    unsetenv("LD_PRELOAD");  // the web processes and helpers are not measured
    dl_iterate_phdr(findProgram, NULL);
    FILE* in = fopen(symbols, "r");
    if (!in || !textEnd) return;
    unsigned capacity = 1 << 14;
    entries = malloc(capacity * sizeof *entries);
    unsigned long offset;
    while (fscanf(in, "%lx %*s", &offset) == 1) {
        uintptr_t address = loadBase + offset;
        if (address < textStart || address >= textEnd || (count && entries[count - 1] == address)) continue;
        if (count == capacity) entries = realloc(entries, (capacity *= 2) * sizeof *entries);
        entries[count++] = address;
    }
    fclose(in);
    savedBytes = malloc(count);
    firstCall = calloc(count, sizeof *firstCall);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTrap;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTRAP, &action, NULL);
    uintptr_t page = textStart & ~(uintptr_t)4095;
    if (mprotect((void*)page, textEnd - page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return;
    for (unsigned i = 0; i < count; ++i) savedBytes[i] = *(unsigned char*)entries[i];
    for (unsigned i = 0; i < count; ++i) *(unsigned char*)entries[i] = 0xCC;
    pthread_t writer;
    pthread_create(&writer, NULL, writeLater, NULL);
    pthread_detach(writer);
}
