/* The interpreter's benchmark: ordinary compiled C with a realistic mix of
   work, run as a kit program in the emulator and as a Linux program under
   qemu-ppc64. A linked list is searched and sorted, small matrices are
   multiplied, a state machine reads a byte string and a CRC runs over it.
   Both builds print the same checksums; each also prints how long its rounds
   took, which scripts/bench.sh compares. */
#include <stdint.h>

#include "clock.h"
#include "out.h"

/* Each round builds a list in a fixed pool, searches and sorts it, multiplies two fresh matrices,
   then scans and checksums a fresh text. All the data comes from one generator whose seed runs on
   through the rounds. The order of the steps and the number of values each draws are therefore
   part of the result: changing either changes every later checksum. The CRC table is filled once,
   before the clock starts. */
enum { ROUNDS = 600, NODES = 256, SEARCHES = 64, DIM = 8, TEXT = 2048 };

typedef struct Node {
    struct Node *next;
    uint32_t key;
    uint32_t value;
} Node;

/* Reused every round: build_list overwrites the nodes, so a list is valid only until the next
   call. */
static Node g_pool[NODES];
static int32_t g_a[DIM][DIM], g_b[DIM][DIM], g_c[DIM][DIM];
static unsigned char g_text[TEXT];
static uint32_t g_crc_table[256];
static uint32_t g_seed = 12345;

static uint32_t next_random(void)
{
    g_seed = g_seed * 1103515245u + 12345u;
    /* Drops the low eight bits, which repeat with short periods in a generator modulo a power of
       two. */
    return g_seed >> 8;
}

static Node *build_list(void)
{
    Node *head = 0;
    for (int i = 0; i < NODES; i++) {
        g_pool[i].key = next_random() % 10000;
        g_pool[i].value = (uint32_t)i;
        /* Each node goes in front, so the list runs from node 255 down to node 0. */
        g_pool[i].next = head;
        head = &g_pool[i];
    }
    return head;
}

static uint32_t search_list(const Node *head)
{
    uint32_t found = 0;
    for (int s = 0; s < SEARCHES; s++) {
        uint32_t key = next_random() % 10000;
        for (const Node *n = head; n; n = n->next)
            if (n->key == key) {
                /* The 1 makes a hit on node 0 count as well. With duplicate keys only the node
                   nearest the head is taken. */
                found += n->value + 1;
                break;
            }
    }
    return found;
}

/* Insertion sort by key, relinking the nodes. */
static Node *sort_list(Node *head)
{
    Node *sorted = 0;
    while (head) {
        Node *n = head;
        head = head->next;
        /* at points to the link to change, be it the list's head or a node's next, so inserting in
           front needs no case of its own. */
        Node **at = &sorted;
        /* The strict comparison puts a node before those with an equal key: if nodes 9 and 4 share
           one, 9 goes in first and 4 ends up ahead of it. */
        while (*at && (*at)->key < n->key)
            at = &(*at)->next;
        n->next = *at;
        *at = n;
    }
    return sorted;
}

static uint32_t list_sum(const Node *head)
{
    uint32_t sum = 0, position = 0;
    /* Multiplying at each step makes the sum depend on the order, so a wrongly sorted list shows. */
    for (const Node *n = head; n; n = n->next)
        sum = sum * 31u + n->key + (position++ ^ n->value);
    return sum;
}

static uint32_t multiply(void)
{
    for (int i = 0; i < DIM; i++)
        for (int j = 0; j < DIM; j++) {
            /* Gives values from -100 to 100. */
            g_a[i][j] = (int32_t)(next_random() % 201) - 100;
            g_b[i][j] = (int32_t)(next_random() % 201) - 100;
        }
    for (int i = 0; i < DIM; i++)
        for (int j = 0; j < DIM; j++) {
            /* Cannot overflow: eight products of at most 10000 each stay within 80000. */
            int32_t sum = 0;
            for (int k = 0; k < DIM; k++)
                sum += g_a[i][k] * g_b[k][j];
            g_c[i][j] = sum;
        }
    uint32_t check = 0;
    for (int i = 0; i < DIM; i++)
        for (int j = 0; j < DIM; j++)
            check = check * 33u + (uint32_t)g_c[i][j];
    return check;
}

static void fill_text(void)
{
    static const char alphabet[] = "abc xyz 0123 _Q,;\n  ";
    /* The - 1 keeps the string's terminator out of the draw, leaving twenty characters, five of
       them spaces. */
    for (int i = 0; i < TEXT; i++)
        g_text[i] = (unsigned char)alphabet[next_random() % (sizeof alphabet - 1)];
}

/* Counts words, numbers and punctuation with a small state machine. */
static uint32_t scan_text(void)
{
    /* Items are counted on entry to a state. Digits continue a word, so "a1" is one word, while
       "1a" counts as a number and then a word. */
    enum { SPACE, WORD, NUMBER } state = SPACE;
    uint32_t words = 0, numbers = 0, marks = 0, lines = 0;
    for (int i = 0; i < TEXT; i++) {
        unsigned char c = g_text[i];
        int letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        int digit = c >= '0' && c <= '9';
        switch (state) {
        case SPACE:
            if (letter) {
                state = WORD;
                words++;
            } else if (digit) {
                state = NUMBER;
                numbers++;
            }
            break;
        case WORD:
            if (!letter && !digit)
                state = SPACE;
            break;
        case NUMBER:
            if (letter) {
                state = WORD;
                words++;
            } else if (!digit) {
                state = SPACE;
            }
            break;
        }
        /* Counted apart from the state machine, so a mark that ends a word is counted too. */
        if (c == ',' || c == ';')
            marks++;
        if (c == '\n')
            lines++;
    }
    return words | numbers << 8 | marks << 16 | lines << 24;
}

static void crc_init(void)
{
    /* Each entry holds the result of eight single-bit steps, so crc32 needs one lookup per byte. */
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc_table[i] = c;
    }
}

/* Needs the table from crc_init. */
static uint32_t crc32(const unsigned char *data, int n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; i++)
        crc = g_crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int main(void)
{
    uint32_t found = 0, order = 0, matrix = 0, scan = 0, crc = 0;
    crc_init();
    uint64_t start = now_us();
    for (int round = 0; round < ROUNDS; round++) {
        Node *head = build_list();
        found += search_list(head);
        head = sort_list(head);
        order = order * 7u + list_sum(head);
        /* Adding the round keeps two rounds with equal products from cancelling out under the
           exclusive or. */
        matrix ^= multiply() + (uint32_t)round;
        fill_text();
        scan += scan_text();
        crc ^= crc32(g_text, TEXT);
    }
    uint64_t elapsed = now_us() - start;
    out_printf("list search %08x\nlist order %08x\nmatrix %08x\nscan %08x\ncrc %08x\n", found, order, matrix,
               scan, crc);
    out_printf("rounds took %llu us\n", (unsigned long long)elapsed);
    return 0;
}
