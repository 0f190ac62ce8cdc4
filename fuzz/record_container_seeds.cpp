// Writes the record container fuzz target's seeds into the directory given:
// a few small well-formed containers from the tests' container writer.
#include <cstdio>
#include <string>

#include "solvane/testing/svnr_writer.hpp"

namespace w = solvane::testing::svnr;

namespace {

// True only when the file opened, every byte was written and the close succeeded; fclose runs even
// after a short write so the handle is released.
bool write(const std::string& dir, const char* name, const w::Container& c) {
  const auto bytes = c.write();
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 marks wrong usage, apart from 1 for a failed write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];

  w::Container two_blocks = w::valid_record(3);
  auto bitmap = w::series(1, 10, 2, 500);
  bitmap.valid_bitmap = {0xFF, 0x01};
  // The first insertion shifts the later frames by one, so index 4 puts the event frame just after
  // the new metric frame.
  two_blocks.frames.insert(two_blocks.frames.begin() + 2, w::metric_frame({{bitmap}}));
  two_blocks.frames.insert(two_blocks.frames.begin() + 4,
                           w::event_frame({{w::fault_event(9), w::fault_event(30)}}));

  w::Container wide = w::valid_record(0xFFFFFFFF);
  auto header = w::record_header(0xFFFFFFFF);
  header.metric_descriptors.push_back(w::descriptor(11, 3));
  // Frames 0 and 1 are replaced, so valid_record must give at least two frames.
  wide.frames[0] = w::header_frame(header);
  wide.frames[1] = w::metric_frame({{w::series(1, 3, 2), w::series(2, 2, 1), w::series(11, 2, 4)}});

  w::Container bare;  // preamble and trailer only
  bare.record_id = 5;

  // The && chain stops at the first failed write, leaving later seeds unwritten; perror then
  // reports the errno of that failure.
  const bool ok = write(dir, "valid", w::valid_record(9)) && write(dir, "two-blocks", two_blocks) &&
                  write(dir, "wide", wide) && write(dir, "bare", bare);
  if (!ok) std::perror("record_container_seeds");
  return ok ? 0 : 1;
}
