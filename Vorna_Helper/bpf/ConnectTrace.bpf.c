// ConnectTrace: the kernel half of the helper's connection stream: each TCP socket that leaves CLOSE for
// SYN_SENT (an outgoing connect) in a network namespace someone watches is handed over with the process that
// connects it, on a ring buffer. Connects of other namespaces never take its room: a flood of them (any user
// may make a namespace of its own) would otherwise crowd out those of the watchers.
//
// The kernel types are declared here with only the fields read; their offsets are relocated at load time
// against the running kernel's BTF, so one object serves every kernel with BTF.
#include <linux/bpf.h>
#include <linux/types.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "ConnectTrace.h"

#define CONNECT_TRACE_AF_INET 2
#define CONNECT_TRACE_AF_INET6 10
#define CONNECT_TRACE_SYN_SENT 2
#define CONNECT_TRACE_CLOSE 7

struct in6_addr {
    __u8 bytes[16];
};

struct net {
    __u64 net_cookie;
} __attribute__((preserve_access_index));

typedef struct {
    struct net *net;
} __attribute__((preserve_access_index)) possible_net_t;

struct sock_common {
    __be32 skc_daddr;
    __be32 skc_rcv_saddr;
    __be16 skc_dport;
    __u16 skc_num;
    unsigned short skc_family;
    struct in6_addr skc_v6_daddr;
    struct in6_addr skc_v6_rcv_saddr;
    possible_net_t skc_net;
} __attribute__((preserve_access_index));

struct sock {
    struct sock_common __sk_common;
} __attribute__((preserve_access_index));

struct task_struct {
    struct task_struct *real_parent;
    int tgid;
} __attribute__((preserve_access_index));

struct {
    __uint(type, BPF_MAP_TYPE_RINGBUF);
    __uint(max_entries, 1 << 20);
} connect_trace_events SEC(".maps");

/* The network namespaces watched, by cookie; the helper fills it as watchers come and go. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, CONNECT_TRACE_NAMESPACES);
    __type(key, __u64);
    __type(value, __u8);
} connect_trace_namespaces SEC(".maps");

/* Connects of a watched namespace that found the ring buffer full, so the helper can say records were lost. */
struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u64);
} connect_trace_lost SEC(".maps");

SEC("tp_btf/inet_sock_set_state")
int BPF_PROG(connect_trace_state, struct sock *sk, int oldstate, int newstate) {
    if (oldstate != CONNECT_TRACE_CLOSE || newstate != CONNECT_TRACE_SYN_SENT) return 0;
    const unsigned short family = BPF_CORE_READ(sk, __sk_common.skc_family);
    if (family != CONNECT_TRACE_AF_INET && family != CONNECT_TRACE_AF_INET6) return 0;
    const __u64 netns = BPF_CORE_READ(sk, __sk_common.skc_net.net, net_cookie);
    if (!bpf_map_lookup_elem(&connect_trace_namespaces, &netns)) return 0;
    struct connect_trace_event *event = bpf_ringbuf_reserve(&connect_trace_events, sizeof *event, 0);
    if (!event) {
        const __u32 first = 0;
        __u64 *lost = bpf_map_lookup_elem(&connect_trace_lost, &first);
        if (lost) __sync_fetch_and_add(lost, 1);
        return 0;
    }
    __builtin_memset(event, 0, sizeof *event);
    event->cookie = bpf_get_socket_cookie(sk);
    event->boot_ns = bpf_ktime_get_boot_ns();
    event->netns = netns;
    const __u64 ids = bpf_get_current_pid_tgid();
    event->pid = (__u32)ids;
    event->tgid = (__u32)(ids >> 32);
    struct task_struct *task = (struct task_struct *)bpf_get_current_task();
    event->ppid = BPF_CORE_READ(task, real_parent, tgid);
    event->uid = (__u32)bpf_get_current_uid_gid();
    event->family = family;
    event->sport = BPF_CORE_READ(sk, __sk_common.skc_num);
    event->dport = __builtin_bswap16(BPF_CORE_READ(sk, __sk_common.skc_dport));
    if (family == CONNECT_TRACE_AF_INET) {
        const __be32 saddr = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
        const __be32 daddr = BPF_CORE_READ(sk, __sk_common.skc_daddr);
        __builtin_memcpy(event->saddr, &saddr, 4);
        __builtin_memcpy(event->daddr, &daddr, 4);
    } else {
        BPF_CORE_READ_INTO(&event->saddr, sk, __sk_common.skc_v6_rcv_saddr);
        BPF_CORE_READ_INTO(&event->daddr, sk, __sk_common.skc_v6_daddr);
    }
    bpf_get_current_comm(event->comm, sizeof event->comm);
    bpf_ringbuf_submit(event, 0);
    return 0;
}

char LICENSE[] SEC("license") = "Dual BSD/GPL";
