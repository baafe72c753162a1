# The Lexavane server as a container image: built on Debian 12, run on a slim
# Debian 12 base holding only the runtime libraries, as a non-root user.
#
#   podman build -t lexavane .                        no list: mount one
#   podman build --build-arg WORDS=fr -t lexavane:fr .  a French list inside
#   podman build --build-arg BASE=localhost/debian-bookworm -t lexavane .
#
# WORDS is a language for the word-list tool (lexavane-wordlist, as on a
# Debian host: fr, el, pt-br, en-us...), which a build stage runs against
# Debian's dictionaries; WORDLIST_OPTIONS are its options (--fold-accents,
# --size insane...). The list lands in /var/lib/lexavane/words, where the
# server reads it, so the image runs with no volume. Without WORDS the image
# holds no list, as before. BASE is any Debian 12 image;
# tests/container/container_test.sh makes one locally with mmdebstrap and
# `podman import`, since no registry is needed.
ARG BASE=docker.io/library/debian:bookworm-slim

FROM ${BASE} AS build
# Parallel compile jobs; empty means one per core.
ARG JOBS=
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      g++ cmake ninja-build libboost1.81-dev libboost-url1.81-dev libicu-dev \
 && rm -rf /var/lib/apt/lists/*
COPY . /src
# Everything that installs: the server, and the word-list tool with what it
# runs, into /install as a package would lay it out.
RUN cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEXAVANE_BUILD_TESTS=OFF \
 && cmake --build /build ${JOBS:+--parallel $JOBS} \
 && DESTDIR=/install cmake --install /build --prefix /usr --strip

# The word list, written by the installed tool from /install; an empty
# directory without WORDS. The tool installs the dictionary with apt-get
# here, in a stage that the image does not keep.
FROM build AS words
ARG WORDS=
ARG WORDLIST_OPTIONS=
RUN mkdir -p /words \
 && if [ -n "$WORDS" ]; then \
      /install/usr/bin/lexavane-wordlist $WORDLIST_OPTIONS "$WORDS" /words/words.txt \
      && chmod 0644 /words/words.txt; \
    fi

FROM ${BASE}
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libicu72 libboost-url1.81.0 \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin \
 && useradd --system --uid 10001 --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin lexavane \
 && mkdir -p /var/lib/lexavane/words
COPY --from=build /install/usr/bin/lexavane /usr/bin/lexavane
# The server reads words/words.txt relative to where it starts: the list
# built in, or one mounted at /var/lib/lexavane/words over it. It writes
# nothing, so the root file system may be read-only.
COPY --from=words /words/ /var/lib/lexavane/words/
WORKDIR /var/lib/lexavane
USER 10001:10001
EXPOSE 8080
# SIGTERM drains for up to 5 s and exits 0; give `podman stop` more than that.
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/bin/lexavane"]
