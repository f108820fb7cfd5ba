// The head of the AppImage: an ELF program followed, in the same file, by a
// squashfs image of the AppDir. It serves the image over FUSE on a folder of
// its own and runs the AppDir's AppRun there; where FUSE cannot be used (or
// with --appimage-extract-and-run, or APPIMAGE_EXTRACT_AND_RUN=1) it extracts
// the image to a temporary folder instead. Either way the folder is gone when
// AppRun ends, and the runtime ends with AppRun's status.
#define _GNU_SOURCE
#define FUSE_USE_VERSION 32

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <squashfuse/ll.h>
#include <squashfuse/traverse.h>

static const char kExtractSwitch[] = "--appimage-extract-and-run";
static const char kOffsetSwitch[] = "--appimage-offset";

// The image starts where the ELF ends: after its section headers, which the
// linker writes last.
static off_t image_offset(int fd) {
  Elf64_Ehdr header;
  if (pread(fd, &header, sizeof header, 0) != (ssize_t)sizeof header) return -1;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return -1;
  return (off_t)(header.e_shoff + (Elf64_Off)header.e_shentsize * header.e_shnum);
}

// Forks the FUSE server of the image on `dir`. Answers its process once the
// folder is mounted, -1 when it could not be.
static pid_t serve(const char* image, off_t offset, const char* dir) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (pid == 0) {
    close(ready[0]);
    // Out of the program's process group, so that a terminal's Ctrl-C does
    // not pull the files from under the program; gone with the runtime.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    sqfs_ll* ll = sqfs_ll_open(image, (size_t)offset);
    if (ll == NULL) _exit(1);
    struct fuse_lowlevel_ops ops;
    memset(&ops, 0, sizeof ops);
    ops.getattr = sqfs_ll_op_getattr;
    ops.opendir = sqfs_ll_op_opendir;
    ops.releasedir = sqfs_ll_op_releasedir;
    ops.readdir = sqfs_ll_op_readdir;
    ops.lookup = sqfs_ll_op_lookup;
    ops.open = sqfs_ll_op_open;
    ops.create = sqfs_ll_op_create;
    ops.release = sqfs_ll_op_release;
    ops.read = sqfs_ll_op_read;
    ops.readlink = sqfs_ll_op_readlink;
    ops.listxattr = sqfs_ll_op_listxattr;
    ops.getxattr = sqfs_ll_op_getxattr;
    ops.forget = sqfs_ll_op_forget;
    ops.statfs = stfs_ll_op_statfs;
    char* argv[] = {"zorvel-appimage", "-o", "ro", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    sqfs_ll_chan channel;
    if (sqfs_ll_mount(&channel, dir, &args, &ops, sizeof ops, ll) != SQFS_OK) _exit(1);
    int status = 1;
    if (fuse_set_signal_handlers(channel.session) == 0) {
      (void)!write(ready[1], "1", 1);
      close(ready[1]);
      status = fuse_session_loop(channel.session) == 0 ? 0 : 1;
      fuse_remove_signal_handlers(channel.session);
    }
    sqfs_ll_unmount(&channel, dir);
    sqfs_ll_destroy(ll);
    _exit(status);
  }
  close(ready[1]);
  char byte = 0;
  ssize_t n;
  do {
    n = read(ready[0], &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(ready[0]);
  if (n != 1) {
    waitpid(pid, NULL, 0);
    return -1;
  }
  return pid;
}

static int write_file(sqfs* fs, sqfs_inode* inode, const char* path, mode_t mode) {
  const int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  static char buffer[1 << 16];
  const sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
  int failed = 0;
  for (sqfs_off_t at = 0; at < size && !failed;) {
    sqfs_off_t length = size - at < (sqfs_off_t)sizeof buffer ? size - at : (sqfs_off_t)sizeof buffer;
    if (sqfs_read_range(fs, inode, at, &length, buffer) != SQFS_OK || length <= 0) {
      failed = 1;
      break;
    }
    for (sqfs_off_t done = 0; done < length;) {
      const ssize_t written = write(out, buffer + done, (size_t)(length - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed = 1;
        break;
      }
      done += written;
    }
    at += length;
  }
  if (fchmod(out, mode) != 0) failed = 1;
  if (close(out) != 0) failed = 1;
  return failed ? -1 : 0;
}

// No entry may lead out of the folder.
static bool safe_path(const char* path) {
  if (strcmp(path, "..") == 0 || strncmp(path, "../", 3) == 0) return false;
  const size_t length = strlen(path);
  if (length >= 3 && strcmp(path + length - 3, "/..") == 0) return false;
  return path[0] != '/' && strstr(path, "/../") == NULL;
}

// Writes the image's directories, files and symbolic links under `dir`.
static int extract(int fd, off_t offset, const char* dir) {
  sqfs fs;
  if (sqfs_init(&fs, fd, (size_t)offset) != SQFS_OK) return -1;
  sqfs_traverse walk;
  if (sqfs_traverse_open(&walk, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
    sqfs_destroy(&fs);
    return -1;
  }
  int failed = 0;
  sqfs_err err = SQFS_OK;
  while (!failed && sqfs_traverse_next(&walk, &err)) {
    if (walk.dir_end) continue;
    char path[PATH_MAX];
    sqfs_inode inode;
    if (!safe_path(walk.path) || snprintf(path, sizeof path, "%s/%s", dir, walk.path) >= (int)sizeof path ||
        sqfs_inode_get(&fs, &inode, walk.entry.inode) != SQFS_OK) {
      failed = 1;
      break;
    }
    const mode_t mode = inode.base.mode & 07777;
    switch (inode.base.inode_type) {
      case SQUASHFS_DIR_TYPE:
      case SQUASHFS_LDIR_TYPE:
        failed = mkdir(path, mode | 0700) != 0;
        break;
      case SQUASHFS_REG_TYPE:
      case SQUASHFS_LREG_TYPE:
        failed = write_file(&fs, &inode, path, mode) != 0;
        break;
      case SQUASHFS_SYMLINK_TYPE:
      case SQUASHFS_LSYMLINK_TYPE: {
        char target[PATH_MAX];
        size_t size = sizeof target;
        failed = sqfs_readlink(&fs, &inode, target, &size) != SQFS_OK || symlink(target, path) != 0;
        break;
      }
      default:  // devices, pipes and sockets have no place in an AppDir
        break;
    }
  }
  if (err != SQFS_OK) failed = 1;
  sqfs_traverse_close(&walk);
  sqfs_destroy(&fs);
  return failed ? -1 : 0;
}

static int remove_entry(const char* path, const struct stat* info, int type, struct FTW* walk) {
  (void)info;
  (void)type;
  (void)walk;
  return remove(path);
}

static pid_t program = -1;

static void forward(int signal_number) {
  if (program > 0) kill(program, signal_number);
}

int main(int argc, char** argv) {
  char self[PATH_MAX];
  const ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (self_length <= 0) {
    perror("zorvel: /proc/self/exe");
    return 127;
  }
  self[self_length] = '\0';
  const int fd = open(self, O_RDONLY | O_CLOEXEC);
  const off_t offset = fd < 0 ? -1 : image_offset(fd);
  if (offset <= 0) {
    fprintf(stderr, "zorvel: %s holds no image\n", self);
    return 127;
  }
  if (argc > 1 && strcmp(argv[1], kOffsetSwitch) == 0) {
    printf("%lld\n", (long long)offset);
    return 0;
  }
  const char* forced = getenv("APPIMAGE_EXTRACT_AND_RUN");
  bool extracting = forced != NULL && strcmp(forced, "1") == 0;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], kExtractSwitch) == 0) {
    extracting = true;
    first = 2;
  }

  const char* tmp = getenv("TMPDIR");
  char dir[PATH_MAX];
  if (snprintf(dir, sizeof dir, "%s/.mount_zorvel%s", tmp != NULL && tmp[0] == '/' ? tmp : "/tmp", "XXXXXX") >=
          (int)sizeof dir ||
      mkdtemp(dir) == NULL) {
    perror("zorvel: a folder for the image");
    return 127;
  }
  pid_t server = -1;
  if (!extracting) {
    server = serve(self, offset, dir);
    if (server < 0) {
      fprintf(stderr, "zorvel: FUSE cannot mount the image here; running it extracted instead\n");
      extracting = true;
    }
  }
  if (extracting && extract(fd, offset, dir) != 0) {
    fprintf(stderr, "zorvel: the image could not be extracted to %s\n", dir);
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 127;
  }
  close(fd);

  char app_run[PATH_MAX + 8];
  snprintf(app_run, sizeof app_run, "%s/AppRun", dir);
  char cwd[PATH_MAX];
  setenv("APPIMAGE", self, 1);
  setenv("APPDIR", dir, 1);
  setenv("ARGV0", argv[0], 1);
  if (getcwd(cwd, sizeof cwd) != NULL) setenv("OWD", cwd, 1);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int* s = (const int[]){SIGINT, SIGTERM, SIGHUP, SIGQUIT, 0}; *s != 0; ++s) sigaction(*s, &action, NULL);

  int status = 127;
  program = fork();
  if (program == 0) {
    char** args = calloc((size_t)(argc - first + 2), sizeof(char*));
    if (args == NULL) _exit(127);
    args[0] = app_run;
    for (int i = first; i < argc; ++i) args[i - first + 1] = argv[i];
    execv(app_run, args);
    fprintf(stderr, "zorvel: %s: %s\n", app_run, strerror(errno));
    _exit(127);
  }
  if (program > 0) {
    int wstatus = 0;
    while (waitpid(program, &wstatus, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  if (server > 0) {
    kill(server, SIGTERM);
    while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
    }
    rmdir(dir);
  } else {
    nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  return status;
}
