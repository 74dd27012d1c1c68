# shellcheck shell=bash
# Sourced by the benchmarks that serve files with nginx on loopback.
# nginx_conf PREFIX PORT ROOT [SERVER_LINES [HTTP_LINES]]: a configuration for one foreground
# nginx process that keeps every file it writes under PREFIX and serves ROOT on
# 127.0.0.1:PORT. HTTP_LINES replace the default "access_log off;" at the http level.
nginx_conf() {
  cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 64; }
http {
  ${5:-access_log off;}
  client_body_temp_path $1/body;
  proxy_temp_path $1/proxy;
  fastcgi_temp_path $1/fastcgi;
  uwsgi_temp_path $1/uwsgi;
  scgi_temp_path $1/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$2; root $3; ${4:-} }
}
CONF
}
