# A one-node Slurm cluster in a folder, for tests: a munge key and daemon of
# its own, a generated slurm.conf, slurmctld and slurmd on unused ports.
# Source it, then:
#   slurm_cluster_available       true when this machine can start one (root,
#                                 munged, slurmctld, slurmd, sbatch); else it
#                                 prints why on stderr
#   slurm_cluster_start DIR       starts the daemons in DIR (empty or new) and
#                                 exports SLURM_CONF; waits until the node is idle
#   slurm_cluster_stop DIR        stops every daemon that DIR's start began,
#                                 by the pid it recorded
#   slurm_cluster_node            the node's name
# The cluster's partition is "farm" (the default); the node has the
# machine's CPUs.

slurm_cluster_available() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "a Slurm cluster needs root (the daemons run as root here)" >&2
    return 1
  fi
  local program
  for program in munged slurmctld slurmd sbatch squeue scontrol; do
    if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$program" ]; then
      echo "a Slurm cluster needs $program (Debian: slurm-wlm, munge)" >&2
      return 1
    fi
  done
}

slurm_cluster_node() {
  hostname -s
}

# A TCP port of the loopback interface that nothing listens on.
_slurm_cluster_free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

_slurm_cluster_program() {
  command -v "$1" 2>/dev/null || echo "/usr/sbin/$1"
}

slurm_cluster_start() {
  local dir="$1"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
  chmod 0700 "$dir/munge"
  # A key of this cluster alone, readable by its owner only (munged checks).
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 0400 "$dir/munge/munge.key"
  "$(_slurm_cluster_program munged)" --force \
    --socket="$dir/munge/munge.socket" \
    --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/munge/munged.pid" \
    --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munge.seed" || return 1

  local node ctld_port slurmd_port cpus
  node="$(slurm_cluster_node)"
  ctld_port="$(_slurm_cluster_free_port)" || return 1
  slurmd_port="$(_slurm_cluster_free_port)" || return 1
  while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port="$(_slurm_cluster_free_port)"; done
  cpus="$(nproc)"
  cat >"$dir/slurm.conf" <<EOF
ClusterName=mxtest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=600
MessageTimeout=10
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=2
SchedulerParameters=sched_interval=1
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=farm Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF="$dir/slurm.conf"
  # -i: a fresh cluster, whatever state a former one left.
  "$(_slurm_cluster_program slurmctld)" -i -f "$SLURM_CONF" || { slurm_cluster_stop "$dir"; return 1; }
  "$(_slurm_cluster_program slurmd)" -f "$SLURM_CONF" -N "$node" || { slurm_cluster_stop "$dir"; return 1; }
  local state
  for _ in $(seq 1 150); do
    state="$(sinfo -h -n "$node" -o %T 2>/dev/null || true)"
    case "$state" in
      idle*|mixed*|allocated*) return 0 ;;
    esac
    sleep 0.1
  done
  echo "the Slurm node '$node' did not become idle (state '$state'); see $dir/log" >&2
  slurm_cluster_stop "$dir"
  return 1
}

# Ends the daemon whose pid is in FILE and waits for it to go.
_slurm_cluster_stop_pid() {
  local file="$1" pid
  [ -s "$file" ] || return 0
  pid="$(cat "$file")"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
}

slurm_cluster_stop() {
  local dir="$1"
  _slurm_cluster_stop_pid "$dir/slurmd.pid"
  _slurm_cluster_stop_pid "$dir/slurmctld.pid"
  _slurm_cluster_stop_pid "$dir/munge/munged.pid"
}
