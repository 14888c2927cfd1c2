#!/usr/bin/perl
# Writes a MaxMind DB of AS owners from pyasn's prefix and AS-name files, the same data the owner table is
# made from, so that libmaxminddb can be measured beside it.
# usage: make-asn-mmdb.pl PREFIXES NAMES OUTPUT
use strict;
use warnings;
use sort 'stable';
use IO::Uncompress::Gunzip qw($GunzipError);
use JSON::PP;
use MaxMind::DB::Writer::Tree;

@ARGV == 3 or die "usage: make-asn-mmdb.pl PREFIXES NAMES OUTPUT\n";
my ($prefixFile, $namesFile, $output) = @ARGV;

open(my $namesIn, '<:raw', $namesFile) or die "cannot read $namesFile: $!\n";
my $names = JSON::PP->new->utf8->decode(do { local $/; <$namesIn> });
ref $names eq 'HASH' or die "$namesFile is not a JSON object\n";

# The owner's name as the table gives it: the holder text before a final ", CC".
sub ownerName {
    my ($asn) = @_;
    my $text = $names->{$asn};
    return "AS$asn" if !defined $text || ref $text || $text eq '-Reserved AS-' || $text eq '-Private Use AS-';
    $text =~ s/, [A-Za-z]{2}\z//;
    return $text eq '' ? "AS$asn" : $text;
}

# Transparent reads a plain file as it is.
my $in = IO::Uncompress::Gunzip->new($prefixFile, Transparent => 1) or die "cannot read $prefixFile: $GunzipError\n";
my @prefixes;
while (my $line = <$in>) {
    chomp $line;
    next if $line eq '' || $line =~ /^;/;
    my ($network, $length, $asn) = $line =~ m{^([0-9a-fA-F:.]+)/(\d+)\t(\d+)\z} or next;
    next if $asn > 4294967295 || $length > ($network =~ /:/ ? 128 : 32);
    push @prefixes, [$network, $length, $asn];
}

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 28,
    database_type            => 'Vorna-ASN-Peer',
    languages                => ['en'],
    description              => { en => 'AS owners from the same data as asn-table.bin' },
    remove_reserved_networks => 0,
    map_key_type_callback    => sub {
        { autonomous_system_number => 'uint32', autonomous_system_organization => 'utf8_string' }->{ $_[0] }
    },
);
# Least specific first: a more specific prefix inserted later overwrites its part of a wider one, so the most
# specific wins as in the table; of two lines for one prefix the later wins.
for my $prefix (sort { $a->[1] <=> $b->[1] } @prefixes) {
    my ($network, $length, $asn) = @$prefix;
    $tree->insert_network("$network/$length",
        { autonomous_system_number => $asn, autonomous_system_organization => ownerName($asn) });
}
open(my $out, '>:raw', "$output.tmp") or die "cannot write $output.tmp: $!\n";
$tree->write_tree($out);
close($out) or die "cannot write $output.tmp: $!\n";
rename("$output.tmp", $output) or die "cannot rename $output.tmp to $output: $!\n";
