# Builds the kit and the programs on Debian 12, installs them into /opt/wrenfall
# and runs the notification extension's demo:
#   docker build -t wrenfall . && docker run --rm wrenfall
# Other arguments are passed to wrenfall-notify:
#   docker run --rm wrenfall --demo --json
FROM debian:12

WORKDIR /src
COPY . .
# scripts/setup installs the Debian packages from scripts/packages.txt, then builds.
RUN apt-get update -qq \
 && OX_BUILD_DIR=/tmp/build OX_CMAKE_ARGS="-DOX_BENCH=OFF -DBUILD_TESTING=OFF" ./scripts/setup \
 && cmake --install /tmp/build --prefix /opt/wrenfall \
 && rm -rf /tmp/build /var/lib/apt/lists/*

ENV PATH=/opt/wrenfall/bin:$PATH
ENTRYPOINT ["wrenfall-notify"]
CMD ["--demo"]
