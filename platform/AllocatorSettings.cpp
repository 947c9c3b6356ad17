// Read by jemalloc, which the programs are linked with, before its first
// allocation. Processing a range fills a fresh copy of it, thousands of
// blocks of a few kilobytes: on huge pages that costs one page fault per
// 2 MB instead of one per 4 KB, and memory freed by one run stays mapped
// for a few seconds, ready for the next.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
const char* malloc_conf = "thp:always,metadata_thp:auto";
}
