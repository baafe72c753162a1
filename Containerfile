# The Lexavane server as a container image: built on Debian 12, run on a slim
# Debian 12 base holding only the runtime libraries, as a non-root user.
#
#   podman build -t lexavane .                       (from a registry)
#   podman build --build-arg BASE=localhost/debian-bookworm -t lexavane .
#
# BASE is any Debian 12 image; tests/container/container_test.sh makes one
# locally with mmdebstrap and `podman import`, since no registry is needed.
ARG BASE=docker.io/library/debian:bookworm-slim

FROM ${BASE} AS build
# Parallel compile jobs; empty means one per core.
ARG JOBS=
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      g++ cmake ninja-build libboost1.81-dev libboost-url1.81-dev libicu-dev \
 && rm -rf /var/lib/apt/lists/*
COPY . /src
RUN cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEXAVANE_BUILD_TESTS=OFF \
 && cmake --build /build ${JOBS:+--parallel $JOBS} \
 && DESTDIR=/install cmake --install /build --prefix /usr --strip

FROM ${BASE}
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libicu72 libboost-url1.81.0 \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin \
 && useradd --system --uid 10001 --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin lexavane \
 && mkdir -p /var/lib/lexavane/words
COPY --from=build /install/usr/bin/lexavane /usr/bin/lexavane
# The server reads words/words.txt relative to where it starts; mount a word
# list at /var/lib/lexavane/words. It writes nothing, so the root file system
# may be read-only.
WORKDIR /var/lib/lexavane
USER 10001:10001
EXPOSE 8080
# SIGTERM drains for up to 5 s and exits 0; give `podman stop` more than that.
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/bin/lexavane"]
