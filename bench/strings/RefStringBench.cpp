// RefString, measured in one run:
//  - copying (and dropping) a shared string costs one interlocked increment
//    and decrement whatever the string's length: copies of a shared 16-byte
//    and a shared 1 MiB string. Goal: the two within 2 times of each other.
//  - copies of a 1 KiB string beside std::string's, which allocates and
//    copies: a plain measurement, as the ratio says more about the allocator
//    than about this code.
//  - 100 000 appends of 16 bytes to a string reserved with growth hint 20 (as
//    the library collects a child's output). Goal: at most 1.5 times the time.
#include "strings/RefString.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

const int rounds = 7;  // each measurement is the best of these
volatile char sink;    // keeps the copies from being optimised away

template <class Work>
double bestSeconds(Work work)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        work();
        double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (taken < best)
            best = taken;
    }
    return best;
}

const int copies = 2000000;

// Copies of one shared string of the given length.
double refStringCopies(size_t length)
{
    RefString source(std::string(length, 'k').c_str());
    return bestSeconds([&] {
        for (int i = 0; i < copies; ++i) {
            RefString copy(source);
            sink = copy.c_str()[i & 15];
        }
    });
}

double stdStringCopies(size_t length)
{
    std::string source(length, 'k');
    return bestSeconds([&] {
        for (int i = 0; i < copies; ++i) {
            std::string copy(source);
            sink = copy[i & 15];
        }
    });
}

const int appends = 100000;
const char chunk[] = "0123456789abcdef";

double refStringAppends()
{
    return bestSeconds([] {
        RefString s;
        s.reserve(4096, 20);
        for (int i = 0; i < appends; ++i)
            s.append(chunk, 16);
        sink = s.c_str()[s.length() - 1];
    });
}

double stdStringAppends()
{
    return bestSeconds([] {
        std::string s;
        s.reserve(4096);
        for (int i = 0; i < appends; ++i)
            s.append(chunk, 16);
        sink = s[s.size() - 1];
    });
}

void report(const char* what, double own, double standard, double ratio, const char* goal, bool met)
{
    std::printf("%s\n  RefString %9.3f ms   std::string %9.3f ms   ratio %.2f (goal %s): %s\n", what, own * 1e3,
                standard * 1e3, ratio, goal, met ? "met" : "NOT MET");
}

void reportCopyLengths()
{
    double shortCopies = refStringCopies(16);
    double longCopies = refStringCopies(1 << 20);
    double ratio = shortCopies > longCopies ? shortCopies / longCopies : longCopies / shortCopies;
    std::printf("2 000 000 copies of a shared string, each dropped at once\n"
                "  16 bytes %9.3f ms   1 MiB %9.3f ms   ratio %.2f (goal the longer time at most 2 times the "
                "shorter): %s\n",
                shortCopies * 1e3, longCopies * 1e3, ratio, ratio <= 2 ? "met" : "NOT MET");
}

void reportCopiesBesideStdString()
{
    double own = refStringCopies(1024);
    double standard = stdStringCopies(1024);
    std::printf("2 000 000 copies of a 1 KiB string, each dropped at once (no goal)\n"
                "  RefString %9.3f ms   std::string %9.3f ms   std::string time / RefString time %.2f\n",
                own * 1e3, standard * 1e3, standard / own);
}

} // namespace

int main()
{
    reportCopyLengths();
    reportCopiesBesideStdString();

    double ownAppends = refStringAppends();
    double stdAppends = stdStringAppends();
    report("100 000 appends of 16 bytes (RefString reserved 4096 bytes with hint 20)", ownAppends, stdAppends,
           ownAppends / stdAppends, "RefString time / std::string time at most 1.5", ownAppends / stdAppends <= 1.5);
    return 0;
}
