/* Calls between functions, measured translated against their native build (bench/dispatch_bench):
   a loop whose every turn calls a leaf, so that one turn is one call, its return and the loop. */
typedef unsigned int u32;

__attribute__((noinline, noipa)) u32 call_leaf(u32 x) { return x * 3u + 1u; }

u32 call_loop(int n) {
    u32 s = 0;
    for (int i = 0; i < n; ++i)
        s = call_leaf(s ^ (u32)i);
    return s;
}

int main(void) { return (int)call_loop(1); }
