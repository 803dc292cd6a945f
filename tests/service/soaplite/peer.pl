#!/usr/bin/perl
# A SOAP 1.1 server written with SOAP::Lite (Debian's libsoap-lite-perl), run
# beside the test service so requests of both routes meet a SOAP stack that
# no one here wrote, and its replies are read back.
#
# Every operation of the service and module namespaces answers
# <op>Response with <Operation>, <Text> (the text of the request's <Text>
# element, or of all its parameters) and <Count> (number of parameters),
# all in the operation's namespace. The request's <Style> parameter shapes
# the reply: "prefix:NAME" envelope prefix, "readable" indented, "utf16"
# UTF-16 encoded; several styles are separated by commas. Operation "Fail"
# answers a SOAP fault (status 500); "SignIn" adds <SessionID>, "peer:" and
# the text.
#
# usage: peer.pl PORT_FILE   (listens on 127.0.0.1, an ephemeral port)
use strict;
use warnings;
use SOAP::Transport::HTTP;

my $port_file = shift or die "usage: $0 PORT_FILE\n";

package Peer;
our $daemon;
our $AUTOLOAD;
our @ISA = ("SOAP::Server::Parameters");

sub _style {
    my ($style) = @_;
    my $serializer = $daemon->serializer;
    $serializer->envprefix('soap');
    $serializer->readable(0);
    $serializer->encoding('UTF-8');
    for my $item (split /,/, $style // '') {
        if ($item =~ /^prefix:(\w[\w-]*)$/) { $serializer->envprefix($1); }
        elsif ($item eq 'readable') { $serializer->readable(1); }
        elsif ($item eq 'utf16') { $serializer->encoding('UTF-16'); }
    }
}

sub _answer {
    my ($operation, $som) = @_;
    my $uri = $som->namespaceuriof("/Envelope/Body/[1]") // '';
    my $params = $som->body->{$operation};
    my %values = ref $params eq 'HASH' ? %$params : ();
    _style($values{Style});
    die SOAP::Fault->faultcode('soap:Server')->faultstring('Fail requested')
        ->faultdetail(SOAP::Data->name('message' => 'peer fault')->uri('http://www.corvane.com/Errors/'))
        if $operation eq 'Fail';
    my $text = defined $values{Text} ? $values{Text}
        : join('|', map { "$_=" . ($values{$_} // '') } sort grep { $_ ne 'Style' } keys %values);
    return (
        SOAP::Data->name('Operation' => $operation)->uri($uri)->type('string'),
        SOAP::Data->name('Text' => $text)->uri($uri)->type('string'),
        SOAP::Data->name('Count' => scalar(keys %values))->uri($uri)->type('int'),
        $operation eq 'SignIn' ? (SOAP::Data->name('SessionID' => "peer:$text")->uri($uri)->type('string')) : (),
    );
}

sub AUTOLOAD {
    my $self = shift;
    my $operation = $AUTOLOAD;
    $operation =~ s/.*:://;
    return if $operation eq 'DESTROY';
    return _answer($operation, pop);
}

sub can { my ($class, $method) = @_; return $method eq 'DESTROY' ? undef : sub { $AUTOLOAD = "Peer::$method"; goto &AUTOLOAD }; }

package main;

# SOAPAction is the namespace followed by the operation; dispatch goes by the
# operation element's namespace.
$Peer::daemon = SOAP::Transport::HTTP::Daemon->new(LocalAddr => '127.0.0.1', LocalPort => 0, Reuse => 1)
    ->dispatch_with({
        'http://www.corvane.com/schema/altivo/' => 'Peer',
        'http://www.corvane.com/schema/module/' => 'Peer',
    })
    ->on_action(sub { });
$Peer::daemon->serializer->envprefix('soap');
my ($port) = $Peer::daemon->url =~ m{:(\d+)/};
open(my $out, '>', "$port_file.tmp") or die "$port_file: $!\n";
print $out "$port\n";
close $out;
rename "$port_file.tmp", $port_file or die "$port_file: $!\n";

# SOAP::Lite's own loop keeps an HTTP/1.1 connection open for further
# requests and serves no other connection meanwhile; the clients here open a
# connection per exchange, so each connection carries one request.
my $server = $Peer::daemon;
while (my $c = $server->accept) {
    if (my $r = $c->get_request) {
        $server->request($r);
        $server->SOAP::Transport::HTTP::Server::handle;
        my $response = $server->response;
        $response->header(Connection => 'close');
        eval {
            local $SIG{PIPE} = sub { die "SIGPIPE" };
            $c->send_response($response);
        };
    }
    $c->close;
}
