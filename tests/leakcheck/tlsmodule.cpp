// A library loaded later, with thread-local storage: each thread that touches it gets a block
// of its own from the allocator. At 48 bytes the allocator keeps only a 16-byte header before
// a block, so a block in a page's first chunk starts 16 bytes past the page.
struct Block {
    char bytes[48];
};

thread_local Block block;

extern "C" void *touchBlock()
{
    return &block;
}
