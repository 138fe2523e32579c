// The parameter and utility library: parameter store, self-documentation, diagnostics, file types,
// checked system and library calls, decimal conversions, multi-dimensional arrays and string helpers.
#pragma once

#include <sys/types.h>

#include <complex>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// ---- getpars: the parameter store ---------------------------------------------------------------

extern int xargc;     // argument count saved by initargs; 0 before
extern char** xargv;  // argument vector saved by initargs; entry 0 names the program in every message

// Saves the argument vector and drops any table built from an earlier one; the next look-up rebuilds it.
void initargs(int argc, char** argv);

// Looks up the name=value words of the command line and of the file named by the last par= word; the
// command line comes after the file, so it overrides it. n = 0 takes the last occurrence of the name,
// n >= 1 the n-th. The first letter of type selects the element (i int, p unsigned, h short, u unsigned
// short, l long, v unsigned long, f float, d double, s the whole value text, a a new copy of each
// comma-separated element). Returns the number of elements stored in value; 0 leaves it untouched.
// room is the number of elements value can take: elements beyond it are neither converted nor stored,
// and the result counts only the stored ones. Size a list's destination with countparval.
int getnpar(int n, const char* name, const char* type, void* value, int room = 1);
// The parameter file: the name after the last par= word, or null without one.
const char* parameter_file_name();
// Unknown words are ignored, so that one parameter file may serve several programs; but a name=value word of
// the command line whose name is none of `known` (nor par) and lies within two edits of one of them is
// taken for a misspelling, and gets one warning naming the nearest known word. Short names are near many
// others (the words of other programs: nx, dt, key): a name of 2 bytes or fewer is never taken for one, of
// 3-4 bytes within one edit, of 5 or more within two.
void warn_misspelt_parameters(std::span<const char* const> known);
int getpar(const char* name, const char* type, void* value, int room = 1);
int getPar(const char* name, const char* type, void* value, int room = 1);

// Typed look-ups of the last occurrence (getparX) and of the n-th (getnparX).
inline int getnparint(int n, const char* name, int* value, int room = 1) {
    return getnpar(n, name, "i", value, room);
}
inline int getnparuint(int n, const char* name, unsigned int* value, int room = 1) {
    return getnpar(n, name, "p", value, room);
}
inline int getnparshort(int n, const char* name, short* value, int room = 1) {
    return getnpar(n, name, "h", value, room);
}
inline int getnparushort(int n, const char* name, unsigned short* value, int room = 1) {
    return getnpar(n, name, "u", value, room);
}
inline int getnparlong(int n, const char* name, long* value, int room = 1) {
    return getnpar(n, name, "l", value, room);
}
inline int getnparulong(int n, const char* name, unsigned long* value, int room = 1) {
    return getnpar(n, name, "v", value, room);
}
inline int getnparfloat(int n, const char* name, float* value, int room = 1) {
    return getnpar(n, name, "f", value, room);
}
inline int getnpardouble(int n, const char* name, double* value, int room = 1) {
    return getnpar(n, name, "d", value, room);
}
// The value text itself, commas included; it stays valid until the next initargs.
inline int getnparstring(int n, const char* name, char** value) {
    return getnpar(n, name, "s", value);
}
// One new copy per element, owned by the caller.
inline int getnparstringarray(int n, const char* name, char** value, int room = 1) {
    return getnpar(n, name, "a", value, room);
}

inline int getparint(const char* name, int* value, int room = 1) {
    return getnparint(0, name, value, room);
}
inline int getparuint(const char* name, unsigned int* value, int room = 1) {
    return getnparuint(0, name, value, room);
}
inline int getparshort(const char* name, short* value, int room = 1) {
    return getnparshort(0, name, value, room);
}
inline int getparushort(const char* name, unsigned short* value, int room = 1) {
    return getnparushort(0, name, value, room);
}
inline int getparlong(const char* name, long* value, int room = 1) {
    return getnparlong(0, name, value, room);
}
inline int getparulong(const char* name, unsigned long* value, int room = 1) {
    return getnparulong(0, name, value, room);
}
inline int getparfloat(const char* name, float* value, int room = 1) {
    return getnparfloat(0, name, value, room);
}
inline int getpardouble(const char* name, double* value, int room = 1) {
    return getnpardouble(0, name, value, room);
}
inline int getparstring(const char* name, char** value) {
    return getnparstring(0, name, value);
}
inline int getparstringarray(const char* name, char** value, int room = 1) {
    return getnparstringarray(0, name, value, room);
}

int countparname(const char* name);         // occurrences of the name
int countparval(const char* name);          // comma-separated elements of its last occurrence
int countnparval(int n, const char* name);  // the same for the occurrence getnpar(n, ...) selects

// ---- docpkge: self-documentation ----------------------------------------------------------------

extern const char* sdoc[];  // the program's own text, ended by a null pointer; defined by the program

// Pages the text and ends the run when the call asks for it: flag 0 without words at a terminal (standard
// input and output), flag 1 without words with a terminal as standard input, any other flag with fewer
// than flag words.
void requestdoc(int flag);
// Pages the text through $PAGER (more by default) and ends the run with status 1.
[[noreturn]] void pagedoc();

// ---- errpkge: diagnostics -----------------------------------------------------------------------

// Each flushes standard output first (warn only where the order of the two streams can be seen, see
// set_output_flush), then writes "\n<program>: " and the message to standard error in one write; err ends
// the run, syserr ends it after the description of errno in parentheses, warn returns.
[[noreturn]] void err(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void syserr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// warn with its message already formed: for a line that a run prints millions of times.
void warn_text(std::string_view message);

// err and syserr end the process through this function (std::exit by default). A test or fuzzing harness
// may install one that unwinds instead; if it returns, the process exits all the same.
using exit_function = void (*)(int status);
void set_exit_function(exit_function function);  // null restores std::exit

// Ends the run with status 1 through the installed exit function, as err does after its message.
[[noreturn]] void exit_failure();

// A caller in the same process that takes the messages of the runs on one thread instead of standard error
// (the Python module, whose reads may run on several threads at once): warn hands it each message's text,
// err and syserr hand it theirs (syserr's with the reason in parentheses) through fatal, which ends the run
// by throwing and never returns. The text has no program name and no line end.
struct message_sink {
    void* context = nullptr;
    void (*warning)(void* context, std::string_view text) = nullptr;
    void (*fatal)(void* context, std::string_view text) = nullptr;
};
// For the calling thread only; null gives its messages back to standard error.
void set_thread_message_sink(const message_sink* sink);

// The flush that diagnostics make first is fflush(stdout) by default. A program that buffers standard
// output itself installs its own: true when everything went out, false with errno set after a failed
// write. Then warn flushes only when standard output and standard error are the same file (where their
// order can be seen); err and syserr always do. After a failed flush the diagnostic notes "fflush failed
// on stdout", writes its message and calls lost_output, which ends the run with the write's failure.
using output_flush_function = bool (*)();
using lost_output_function = void (*)();
void set_output_flush(output_flush_function flush, lost_output_function lost_output);

// Holds the messages for standard error in a buffer when it is neither a terminal nor the file of standard
// output. Held messages go out whole: before a call that may block (flush_messages), when the buffer is
// full, once the oldest is 0.1 s old (the clock is read at every 32nd message held), at exit,
// and on a signal that ends the process (SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ), whose default
// action then ends it; a signal during a flush ends it after the flush.
void hold_messages();
void flush_messages();

// quiet=1 (repeats): from hold_back_repeated_warnings(true) on, a warning whose text has gone out before is
// counted instead of written again (is_repeated_warning, asked by warn). report_repeated_warnings then
// writes one warning per text held back, "<text> repeated 2,512 times", in the order the texts first went
// out, and stops holding back; err and syserr make that report before their own message, so that the
// reason of a failure stays the last line. A signal that ends the run ends it without the report. Up to
// 4096 distinct texts are remembered; new ones after them always go out.
void hold_back_repeated_warnings(bool hold);
bool is_repeated_warning(std::string_view message);
void report_repeated_warnings();

// ---- filestat: file types -----------------------------------------------------------------------

enum { BADFILETYPE = -1, TTY, DISK, DIRECTORY, TAPE, PIPE, FIFO, SOCKET, SYMLINK };

int filestat(int fd);
const char* printstat(int fd);  // the name of filestat(fd)'s code, such as "DISK"

// ---- syscalls: checked system calls (failures end the run through syserr) -----------------------

int ecreat(const char* path, mode_t mode);
pid_t efork();
int eopen(const char* path, int flags, mode_t mode);
int eclose(int fd);
int eunlink(const char* path);
off_t elseek(int fd, off_t offset, int whence);
int epipe(int fds[2]);
int eread(int fd, void* buffer, size_t count);
int ewrite(int fd, const void* buffer, size_t count);  // a short write is a failure too

// ---- subcalls: checked stream, file and memory calls --------------------------------------------

FILE* efopen(const char* path, const char* mode);
FILE* efreopen(const char* path, const char* mode, FILE* stream);
FILE* efdopen(int fd, const char* mode);
FILE* epopen(const char* command, const char* mode);
int efclose(FILE* stream);
int epclose(FILE* stream);
int efflush(FILE* stream);
int eremove(const char* path);
int erename(const char* from, const char* to);
int efseek(FILE* stream, long offset, int whence);
void erewind(FILE* stream);
long eftell(FILE* stream);
int efseeko(FILE* stream, off_t offset, int whence);
off_t eftello(FILE* stream);  // does not end the run: -1 after a note on standard error
FILE* etmpfile();
void* emalloc(size_t size);
void* erealloc(void* block, size_t size);
void* ecalloc(size_t count, size_t size);
int efgetpos(FILE* stream, fpos_t* position);
int efsetpos(FILE* stream, const fpos_t* position);
size_t efread(void* buffer, size_t size, size_t count, FILE* stream);  // short only at end of file
size_t efwrite(const void* buffer, size_t size, size_t count, FILE* stream);

// ---- atopkge: decimal conversions (a value out of the type's range ends the run) ---------------

short eatoh(const char* text);
unsigned short eatou(const char* text);
int eatoi(const char* text);
unsigned int eatop(const char* text);
long eatol(const char* text);
unsigned long eatov(const char* text);
float eatof(const char* text);
double eatod(const char* text);

// ---- alloc, ealloc: multi-dimensional arrays ----------------------------------------------------
//
// An array of N dimensions with counts n1 (varying fastest) to nN is one contiguous data block indexed as
// a[iN]...[i2][i1] through N - 1 blocks of row pointers; a[0]...[0] is the start of the data block. The
// data block is not cleared. The allocators return null, with nothing left allocated, when a block cannot
// be had or its size does not fit in size_t; the ealloc variants end the run instead. A count of 0 still
// gives every pointer level one pointer and the data block one byte, so that the array can be released.

// Resizes a one-dimensional array to n1 elements of size bytes. A size of 0 keeps one byte: the C library
// may release the block and return null for it, which a caller would take for a failure that kept it.
void* realloc1(void* block, size_t n1, size_t size);

namespace par_detail {

// E* for one dimension, E** for two, and so on.
template <class E, std::size_t N>
struct array_pointer {
    using type = typename array_pointer<E, N - 1>::type*;
};
template <class E>
struct array_pointer<E, 0> {
    using type = E;
};
template <class E, std::size_t N>
using array_pointer_t = typename array_pointer<E, N>::type;

// Takes the dims blocks of an array, top block first and data block last, into blocks; rows[k] is the
// number of pointers of pointer block k. False, with nothing allocated and errno ENOMEM, on failure.
bool alloc_blocks(const std::size_t* n, std::size_t dims, std::size_t size, void** blocks, std::size_t* rows);

// Points every pointer of the level whose entries have L dimensions at its row in the next level's block.
template <class E, std::size_t L>
void link_rows(void* const* blocks, const std::size_t* rows, const std::size_t* n, std::size_t size) {
    using entry = array_pointer_t<E, L>;
    static_assert(sizeof(entry) == sizeof(void*), "pointer blocks are sized for void pointers");
    auto* level = static_cast<entry*>(blocks[0]);
    const std::size_t row_length = n[L - 1];
    if constexpr (L == 1) {
        auto* data = static_cast<unsigned char*>(blocks[1]);
        for (std::size_t j = 0; j < rows[0]; ++j) {
            level[j] = static_cast<entry>(static_cast<void*>(data + j * row_length * size));
        }
    } else {
        auto* next = static_cast<array_pointer_t<E, L - 1>*>(blocks[1]);
        for (std::size_t j = 0; j < rows[0]; ++j) level[j] = next + j * row_length;
        link_rows<E, L - 1>(blocks + 1, rows + 1, n, size);
    }
}

template <class E, std::size_t N>
array_pointer_t<E, N> alloc_array(const std::size_t (&n)[N], std::size_t size) {
    static_assert(N >= 1 && N <= 6);
    void* blocks[N];
    std::size_t rows[N];
    if (!alloc_blocks(n, N, size, blocks, rows)) return nullptr;
    if constexpr (N > 1) link_rows<E, N - 1>(blocks, rows, n, size);
    return static_cast<array_pointer_t<E, N>>(blocks[0]);
}

template <class E, std::size_t N>
array_pointer_t<E, N> alloc_typed(const std::size_t (&n)[N]) {
    return alloc_array<E, N>(n, sizeof(E));
}

// Releases the data block first, then the pointer blocks from the innermost to the top.
template <class E, std::size_t N>
void free_array(array_pointer_t<E, N> a) {
    if constexpr (N > 1) {
        if (!a) return;
        free_array<E, N - 1>(a[0]);
    }
    std::free(a);
}

template <class E>
E* realloc_typed(E* block, std::size_t n1) {
    return static_cast<E*>(realloc1(block, n1, sizeof(E)));
}

[[noreturn]] void malloc_failed();
[[noreturn]] void realloc_failed();

template <class P>
P or_malloc_failed(P array) {
    if (!array) malloc_failed();
    return array;
}
template <class P>
P or_realloc_failed(P array) {
    if (!array) realloc_failed();
    return array;
}

}  // namespace par_detail

// Any element, of the size given.
inline void* alloc1(size_t n1, size_t size) {
    return par_detail::alloc_array<void>({n1}, size);
}
inline void** alloc2(size_t n1, size_t n2, size_t size) {
    return par_detail::alloc_array<void>({n1, n2}, size);
}
inline void*** alloc3(size_t n1, size_t n2, size_t n3, size_t size) {
    return par_detail::alloc_array<void>({n1, n2, n3}, size);
}
inline void**** alloc4(size_t n1, size_t n2, size_t n3, size_t n4, size_t size) {
    return par_detail::alloc_array<void>({n1, n2, n3, n4}, size);
}
inline void***** alloc5(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t size) {
    return par_detail::alloc_array<void>({n1, n2, n3, n4, n5}, size);
}
inline void****** alloc6(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t n6, size_t size) {
    return par_detail::alloc_array<void>({n1, n2, n3, n4, n5, n6}, size);
}
inline void free1(void* p) {
    std::free(p);
}
inline void free2(void** p) {
    par_detail::free_array<void, 2>(p);
}
inline void free3(void*** p) {
    par_detail::free_array<void, 3>(p);
}
inline void free4(void**** p) {
    par_detail::free_array<void, 4>(p);
}
inline void free5(void***** p) {
    par_detail::free_array<void, 5>(p);
}
inline void free6(void****** p) {
    par_detail::free_array<void, 6>(p);
}
inline void* ealloc1(size_t n1, size_t size) {
    return par_detail::or_malloc_failed(alloc1(n1, size));
}
inline void** ealloc2(size_t n1, size_t n2, size_t size) {
    return par_detail::or_malloc_failed(alloc2(n1, n2, size));
}
inline void*** ealloc3(size_t n1, size_t n2, size_t n3, size_t size) {
    return par_detail::or_malloc_failed(alloc3(n1, n2, n3, size));
}
inline void**** ealloc4(size_t n1, size_t n2, size_t n3, size_t n4, size_t size) {
    return par_detail::or_malloc_failed(alloc4(n1, n2, n3, n4, size));
}
inline void***** ealloc5(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t size) {
    return par_detail::or_malloc_failed(alloc5(n1, n2, n3, n4, n5, size));
}
inline void****** ealloc6(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t n6, size_t size) {
    return par_detail::or_malloc_failed(alloc6(n1, n2, n3, n4, n5, n6, size));
}
inline void* erealloc1(void* block, size_t n1, size_t size) {
    return par_detail::or_realloc_failed(realloc1(block, n1, size));
}

// int
inline int* alloc1int(size_t n1) {
    return par_detail::alloc_typed<int>({n1});
}
inline int** alloc2int(size_t n1, size_t n2) {
    return par_detail::alloc_typed<int>({n1, n2});
}
inline int*** alloc3int(size_t n1, size_t n2, size_t n3) {
    return par_detail::alloc_typed<int>({n1, n2, n3});
}
inline int**** alloc4int(size_t n1, size_t n2, size_t n3, size_t n4) {
    return par_detail::alloc_typed<int>({n1, n2, n3, n4});
}
inline int***** alloc5int(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::alloc_typed<int>({n1, n2, n3, n4, n5});
}
inline int* realloc1int(int* v, size_t n1) {
    return par_detail::realloc_typed(v, n1);
}
inline void free1int(int* p) {
    std::free(p);
}
inline void free2int(int** p) {
    par_detail::free_array<int, 2>(p);
}
inline void free3int(int*** p) {
    par_detail::free_array<int, 3>(p);
}
inline void free4int(int**** p) {
    par_detail::free_array<int, 4>(p);
}
inline void free5int(int***** p) {
    par_detail::free_array<int, 5>(p);
}
inline int* ealloc1int(size_t n1) {
    return par_detail::or_malloc_failed(alloc1int(n1));
}
inline int** ealloc2int(size_t n1, size_t n2) {
    return par_detail::or_malloc_failed(alloc2int(n1, n2));
}
inline int*** ealloc3int(size_t n1, size_t n2, size_t n3) {
    return par_detail::or_malloc_failed(alloc3int(n1, n2, n3));
}
inline int**** ealloc4int(size_t n1, size_t n2, size_t n3, size_t n4) {
    return par_detail::or_malloc_failed(alloc4int(n1, n2, n3, n4));
}
inline int***** ealloc5int(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::or_malloc_failed(alloc5int(n1, n2, n3, n4, n5));
}
inline int* erealloc1int(int* v, size_t n1) {
    return par_detail::or_realloc_failed(realloc1int(v, n1));
}

// Two-dimensional arrays of any element type E, laid out as the typed arrays below.
template <class E>
E** alloc2_of(size_t n1, size_t n2) {
    return par_detail::alloc_typed<E>({n1, n2});
}
template <class E>
void free2_of(E** p) {
    par_detail::free_array<E, 2>(p);
}

// float
inline float* alloc1float(size_t n1) {
    return par_detail::alloc_typed<float>({n1});
}
inline float** alloc2float(size_t n1, size_t n2) {
    return par_detail::alloc_typed<float>({n1, n2});
}
inline float*** alloc3float(size_t n1, size_t n2, size_t n3) {
    return par_detail::alloc_typed<float>({n1, n2, n3});
}
inline float**** alloc4float(size_t n1, size_t n2, size_t n3, size_t n4) {
    return par_detail::alloc_typed<float>({n1, n2, n3, n4});
}
inline float***** alloc5float(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::alloc_typed<float>({n1, n2, n3, n4, n5});
}
inline float****** alloc6float(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t n6) {
    return par_detail::alloc_typed<float>({n1, n2, n3, n4, n5, n6});
}
inline float* realloc1float(float* v, size_t n1) {
    return par_detail::realloc_typed(v, n1);
}
inline void free1float(float* p) {
    std::free(p);
}
inline void free2float(float** p) {
    par_detail::free_array<float, 2>(p);
}
inline void free3float(float*** p) {
    par_detail::free_array<float, 3>(p);
}
inline void free4float(float**** p) {
    par_detail::free_array<float, 4>(p);
}
inline void free5float(float***** p) {
    par_detail::free_array<float, 5>(p);
}
inline void free6float(float****** p) {
    par_detail::free_array<float, 6>(p);
}
inline float* ealloc1float(size_t n1) {
    return par_detail::or_malloc_failed(alloc1float(n1));
}
inline float** ealloc2float(size_t n1, size_t n2) {
    return par_detail::or_malloc_failed(alloc2float(n1, n2));
}
inline float*** ealloc3float(size_t n1, size_t n2, size_t n3) {
    return par_detail::or_malloc_failed(alloc3float(n1, n2, n3));
}
inline float**** ealloc4float(size_t n1, size_t n2, size_t n3, size_t n4) {
    return par_detail::or_malloc_failed(alloc4float(n1, n2, n3, n4));
}
inline float***** ealloc5float(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::or_malloc_failed(alloc5float(n1, n2, n3, n4, n5));
}
inline float****** ealloc6float(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t n6) {
    return par_detail::or_malloc_failed(alloc6float(n1, n2, n3, n4, n5, n6));
}
inline float* erealloc1float(float* v, size_t n1) {
    return par_detail::or_realloc_failed(realloc1float(v, n1));
}

// double
inline double* alloc1double(size_t n1) {
    return par_detail::alloc_typed<double>({n1});
}
inline double** alloc2double(size_t n1, size_t n2) {
    return par_detail::alloc_typed<double>({n1, n2});
}
inline double*** alloc3double(size_t n1, size_t n2, size_t n3) {
    return par_detail::alloc_typed<double>({n1, n2, n3});
}
inline double* realloc1double(double* v, size_t n1) {
    return par_detail::realloc_typed(v, n1);
}
inline void free1double(double* p) {
    std::free(p);
}
inline void free2double(double** p) {
    par_detail::free_array<double, 2>(p);
}
inline void free3double(double*** p) {
    par_detail::free_array<double, 3>(p);
}
inline double* ealloc1double(size_t n1) {
    return par_detail::or_malloc_failed(alloc1double(n1));
}
inline double** ealloc2double(size_t n1, size_t n2) {
    return par_detail::or_malloc_failed(alloc2double(n1, n2));
}
inline double*** ealloc3double(size_t n1, size_t n2, size_t n3) {
    return par_detail::or_malloc_failed(alloc3double(n1, n2, n3));
}
inline double* erealloc1double(double* v, size_t n1) {
    return par_detail::or_realloc_failed(realloc1double(v, n1));
}

// complex: two floats
inline std::complex<float>* alloc1complex(size_t n1) {
    return par_detail::alloc_typed<std::complex<float>>({n1});
}
inline std::complex<float>** alloc2complex(size_t n1, size_t n2) {
    return par_detail::alloc_typed<std::complex<float>>({n1, n2});
}
inline std::complex<float>*** alloc3complex(size_t n1, size_t n2, size_t n3) {
    return par_detail::alloc_typed<std::complex<float>>({n1, n2, n3});
}
inline std::complex<float>* realloc1complex(std::complex<float>* v, size_t n1) {
    return par_detail::realloc_typed(v, n1);
}
inline void free1complex(std::complex<float>* p) {
    std::free(p);
}
inline void free2complex(std::complex<float>** p) {
    par_detail::free_array<std::complex<float>, 2>(p);
}
inline void free3complex(std::complex<float>*** p) {
    par_detail::free_array<std::complex<float>, 3>(p);
}
inline std::complex<float>* ealloc1complex(size_t n1) {
    return par_detail::or_malloc_failed(alloc1complex(n1));
}
inline std::complex<float>** ealloc2complex(size_t n1, size_t n2) {
    return par_detail::or_malloc_failed(alloc2complex(n1, n2));
}
inline std::complex<float>*** ealloc3complex(size_t n1, size_t n2, size_t n3) {
    return par_detail::or_malloc_failed(alloc3complex(n1, n2, n3));
}
inline std::complex<float>* erealloc1complex(std::complex<float>* v, size_t n1) {
    return par_detail::or_realloc_failed(realloc1complex(v, n1));
}

// dcomplex: two doubles
inline std::complex<double>* alloc1dcomplex(size_t n1) {
    return par_detail::alloc_typed<std::complex<double>>({n1});
}
inline std::complex<double>** alloc2dcomplex(size_t n1, size_t n2) {
    return par_detail::alloc_typed<std::complex<double>>({n1, n2});
}
inline std::complex<double>*** alloc3dcomplex(size_t n1, size_t n2, size_t n3) {
    return par_detail::alloc_typed<std::complex<double>>({n1, n2, n3});
}
inline std::complex<double>* realloc1dcomplex(std::complex<double>* v, size_t n1) {
    return par_detail::realloc_typed(v, n1);
}
inline void free1dcomplex(std::complex<double>* p) {
    std::free(p);
}
inline void free2dcomplex(std::complex<double>** p) {
    par_detail::free_array<std::complex<double>, 2>(p);
}
inline void free3dcomplex(std::complex<double>*** p) {
    par_detail::free_array<std::complex<double>, 3>(p);
}

// unsigned short and unsigned char
inline unsigned short***** alloc5ushort(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::alloc_typed<unsigned short>({n1, n2, n3, n4, n5});
}
inline unsigned short****** alloc6ushort(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t n6) {
    return par_detail::alloc_typed<unsigned short>({n1, n2, n3, n4, n5, n6});
}
inline void free5ushort(unsigned short***** p) {
    par_detail::free_array<unsigned short, 5>(p);
}
inline void free6ushort(unsigned short****** p) {
    par_detail::free_array<unsigned short, 6>(p);
}
inline unsigned short***** ealloc5ushort(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::or_malloc_failed(alloc5ushort(n1, n2, n3, n4, n5));
}
inline unsigned short****** ealloc6ushort(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5, size_t n6) {
    return par_detail::or_malloc_failed(alloc6ushort(n1, n2, n3, n4, n5, n6));
}
inline unsigned char***** alloc5uchar(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::alloc_typed<unsigned char>({n1, n2, n3, n4, n5});
}
inline void free5uchar(unsigned char***** p) {
    par_detail::free_array<unsigned char, 5>(p);
}
inline unsigned char***** ealloc5uchar(size_t n1, size_t n2, size_t n3, size_t n4, size_t n5) {
    return par_detail::or_malloc_failed(alloc5uchar(n1, n2, n3, n4, n5));
}

// ---- strstuff: string helpers -------------------------------------------------------------------

char* kzp_strdup(const char* text);         // a new copy; null when there is no memory
void strchop(const char* text, char* out);  // copies text up to its first comma into out
char* kzp_strrev(const char* text);         // a new copy in reverse order; null when there is no memory
// The fewest single-byte insertions, deletions, substitutions and swaps of neighbouring bytes that turn one
// text into the other.
std::size_t edit_distance(std::string_view a, std::string_view b);
// The text as a message may show it: every byte outside printable ASCII, and the backslash, as \xHH.
std::string printable(std::string_view text);
