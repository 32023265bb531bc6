# Sourced by the serving benchmarks: nginx as the reference, serving files with sendfile as a
# well-tuned static server does.
#
#   write_nginx_conf <folder> <port> <root>   writes <folder>/nginx.conf (logs and temp files
#                                             stay in <folder>)
write_nginx_conf() {
  local n="$1" port="$2" root="$3"
  cat > "$n/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $n/nginx.pid;
error_log $n/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $n/body;
  proxy_temp_path $n/proxy;
  fastcgi_temp_path $n/fastcgi;
  uwsgi_temp_path $n/uwsgi;
  scgi_temp_path $n/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
}
