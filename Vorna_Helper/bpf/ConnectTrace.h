// ConnectTrace: the record the kernel half of the connection stream hands the helper for each TCP socket that
// starts to connect out, and how many namespaces it watches; shared by the BPF program and the helper.
#pragma once

#include <linux/types.h>

#define CONNECT_TRACE_COMM 16
/* How many network namespaces may be watched at once. */
#define CONNECT_TRACE_NAMESPACES 256

struct connect_trace_event {
    __u64 cookie;   /* the socket's cookie, as socket diagnostics name it */
    __u64 boot_ns;  /* when, in CLOCK_BOOTTIME nanoseconds */
    __u64 netns;    /* the socket's network namespace, by its cookie (SO_NETNS_COOKIE) */
    __u32 pid;      /* the connecting thread */
    __u32 tgid;     /* its process */
    __u32 ppid;     /* the process's parent */
    __u32 uid;
    __u16 family;   /* AF_INET or AF_INET6 */
    __u16 sport;    /* host order */
    __u16 dport;    /* host order */
    __u16 reserved;
    __u8 saddr[16]; /* network order; an IPv4 address fills the first 4 bytes */
    __u8 daddr[16];
    char comm[CONNECT_TRACE_COMM];
};
