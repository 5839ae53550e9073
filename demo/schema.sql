-- Demo schema of the spare-parts database that easync keeps in step with the ERP.
-- Loaded into the throwaway demo server by scripts/demo.sh; it drops and
-- recreates its tables, so never load it into a database you care about.
-- The server runs with lower_case_table_names=1: bigpartUse and bigPartRefund
-- are stored as bigpartuse and bigpartrefund and reached under either name.

SET NAMES utf8mb4;

DROP TABLE IF EXISTS apisql, parts,
  bigpartlaid, bigpartlaiddetail, bigparttransfer, bigparttransferdetail,
  bigpartUse, bigpartusedetail, bigpartquit, bigpartquitdetail,
  bigPartRefund, bigpartrefunddetail;

-- Spare-part master records. easync resends those with statue 1, issync 0 and
-- the error text of an earlier failed attempt in msg.
CREATE TABLE parts (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  partCode VARCHAR(64) NOT NULL,
  name VARCHAR(200) NOT NULL,
  specification VARCHAR(200) NULL,
  unit VARCHAR(16) NULL,
  category VARCHAR(64) NULL,          -- material group code
  note VARCHAR(500) NULL,
  purpose VARCHAR(200) NULL,
  category2 VARCHAR(16) NULL,         -- ABC class
  category3 VARCHAR(64) NULL,
  picpath VARCHAR(255) NULL,
  workflowNote VARCHAR(500) NULL,
  msg TEXT NULL,                      -- error text of the last failed synchronisation
  categoryId BIGINT NULL,
  categoryId2 BIGINT NULL,
  categoryId3 BIGINT NULL,
  isCommon BIGINT NOT NULL DEFAULT 0,
  createPersonId BIGINT NULL,
  enable BIGINT NOT NULL DEFAULT 1,
  statue BIGINT NOT NULL DEFAULT 0,   -- 1: released for use
  chargeId BIGINT NULL,
  issync BIGINT NOT NULL DEFAULT 0,   -- 1 once the ERP accepted the material
  created_at DATETIME NULL,
  modifyTime DATETIME NULL,
  chargeDate DATETIME NULL,
  KEY parts_resend (statue, issync),
  UNIQUE KEY parts_code (partCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Receipts (kind 1). Receipt and transfer keys come from separate ranges
-- (1001... and 6001...), because one named statement reads both kinds.
CREATE TABLE bigpartlaid (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  billNumber VARCHAR(64) NOT NULL,
  bizDate DATE NOT NULL,
  bizType VARCHAR(16) NOT NULL,        -- ERP business type code
  paymentType VARCHAR(16) NOT NULL,
  transactionType VARCHAR(16) NOT NULL,
  storageOrgUnit VARCHAR(32) NOT NULL,
  currency VARCHAR(16) NOT NULL,
  creator VARCHAR(32) NOT NULL,
  description VARCHAR(255) NULL,
  issync INT NOT NULL DEFAULT 0,
  msg TEXT NULL,
  created_at DATETIME NULL
) ENGINE=InnoDB AUTO_INCREMENT=1001 DEFAULT CHARSET=utf8mb4;

CREATE TABLE bigpartlaiddetail (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  laidId BIGINT NOT NULL,
  partId BIGINT NOT NULL,
  qty DECIMAL(12,2) NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  sumPrice DECIMAL(14,2) NOT NULL,
  warehouse VARCHAR(32) NOT NULL,
  supplierCode VARCHAR(32) NULL,
  contractNumber VARCHAR(64) NULL,
  isZeroStock TINYINT NOT NULL DEFAULT 0,  -- 1: already received by a zero-stock issue
  KEY laid_lines (laidId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Transfers between warehouses (kind 6): the receiving side; useCode is the
-- issue document (bigpartUse) of the sending side.
CREATE TABLE bigparttransfer (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  billNumber VARCHAR(64) NOT NULL,
  bizDate DATE NOT NULL,
  bizType VARCHAR(16) NOT NULL,
  paymentType VARCHAR(16) NOT NULL,
  transactionType VARCHAR(16) NOT NULL,
  storageOrgUnit VARCHAR(32) NOT NULL,
  currency VARCHAR(16) NOT NULL,
  creator VARCHAR(32) NOT NULL,
  description VARCHAR(255) NULL,
  useCode BIGINT NULL,
  issync INT NOT NULL DEFAULT 0,
  msg TEXT NULL,
  created_at DATETIME NULL
) ENGINE=InnoDB AUTO_INCREMENT=6001 DEFAULT CHARSET=utf8mb4;

CREATE TABLE bigparttransferdetail (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  transferId BIGINT NOT NULL,
  partId BIGINT NOT NULL,
  qty DECIMAL(12,2) NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  sumPrice DECIMAL(14,2) NOT NULL,
  warehouse VARCHAR(32) NOT NULL,          -- receiving warehouse
  supplierCode VARCHAR(32) NULL,
  contractNumber VARCHAR(64) NULL,
  isZeroStock TINYINT NOT NULL DEFAULT 0,
  KEY transfer_lines (transferId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Issues to maintenance (kind 2) and the sending side of transfers (kind 7).
CREATE TABLE bigpartUse (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  billNumber VARCHAR(64) NOT NULL,
  bizDate DATE NOT NULL,
  bizTypeNumber VARCHAR(16) NOT NULL,
  transactionType VARCHAR(16) NOT NULL,
  paymentType VARCHAR(16) NULL,
  department VARCHAR(32) NOT NULL,
  supplyStorageOrg VARCHAR(32) NOT NULL,
  storageOrg VARCHAR(32) NOT NULL,
  remark VARCHAR(255) NULL,
  creator VARCHAR(32) NOT NULL,
  issync INT NOT NULL DEFAULT 0,
  msg TEXT NULL,
  created_at DATETIME NULL
) ENGINE=InnoDB AUTO_INCREMENT=2001 DEFAULT CHARSET=utf8mb4;

CREATE TABLE bigpartusedetail (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  useId BIGINT NOT NULL,
  partId BIGINT NOT NULL,
  amount DECIMAL(12,2) NOT NULL,           -- quantity issued
  price DECIMAL(12,2) NOT NULL,
  sumPrice DECIMAL(14,2) NOT NULL,
  lot VARCHAR(32) NULL,
  warehouse VARCHAR(32) NOT NULL,
  location VARCHAR(32) NULL,
  picker VARCHAR(32) NULL,
  remark VARCHAR(255) NULL,
  supplierCode VARCHAR(32) NULL,
  contractNumber VARCHAR(64) NULL,
  isZeroStock TINYINT NOT NULL DEFAULT 0,  -- 1: issued before it was received
  KEY use_lines (useId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Returns from maintenance (kinds 3 and 10); useForm is the issue they belong to.
CREATE TABLE bigpartquit (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  useForm BIGINT NOT NULL,
  billNumber VARCHAR(64) NOT NULL,
  bizDate DATE NOT NULL,
  bizTypeNumber VARCHAR(16) NOT NULL,
  transactionType VARCHAR(16) NOT NULL,
  department VARCHAR(32) NOT NULL,
  supplyStorageOrg VARCHAR(32) NOT NULL,
  storageOrg VARCHAR(32) NOT NULL,
  remark VARCHAR(255) NULL,
  creator VARCHAR(32) NOT NULL,
  issync INT NOT NULL DEFAULT 0,
  msg TEXT NULL,
  created_at DATETIME NULL,
  KEY quit_form (useForm, issync)
) ENGINE=InnoDB AUTO_INCREMENT=3001 DEFAULT CHARSET=utf8mb4;

CREATE TABLE bigpartquitdetail (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  quitId BIGINT NOT NULL,
  partId BIGINT NOT NULL,
  amount DECIMAL(12,2) NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  sumPrice DECIMAL(14,2) NOT NULL,
  lot VARCHAR(32) NULL,
  warehouse VARCHAR(32) NOT NULL,
  location VARCHAR(32) NULL,
  picker VARCHAR(32) NULL,
  remark VARCHAR(255) NULL,
  supplierCode VARCHAR(32) NULL,
  contractNumber VARCHAR(64) NULL,
  KEY quit_lines (quitId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Refunds: parts sent back to their supplier (kind 4).
CREATE TABLE bigPartRefund (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  billNumber VARCHAR(64) NOT NULL,
  bizDate DATE NOT NULL,
  bizType VARCHAR(16) NOT NULL,
  paymentType VARCHAR(16) NOT NULL,
  transactionType VARCHAR(16) NOT NULL,
  storageOrgUnit VARCHAR(32) NOT NULL,
  currency VARCHAR(16) NOT NULL,
  creator VARCHAR(32) NOT NULL,
  description VARCHAR(255) NULL,
  issync INT NOT NULL DEFAULT 0,
  msg TEXT NULL,
  created_at DATETIME NULL
) ENGINE=InnoDB AUTO_INCREMENT=4001 DEFAULT CHARSET=utf8mb4;

CREATE TABLE bigpartrefunddetail (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  refundId BIGINT NOT NULL,
  partId BIGINT NOT NULL,
  qty DECIMAL(12,2) NOT NULL,
  price DECIMAL(12,2) NOT NULL,
  sumPrice DECIMAL(14,2) NOT NULL,
  warehouse VARCHAR(32) NOT NULL,
  supplierCode VARCHAR(32) NULL,
  contractNumber VARCHAR(64) NULL,
  KEY refund_lines (refundId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The named statements easync runs to read a document (demo/apisql.sql).
CREATE TABLE apisql (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  sqlname VARCHAR(64) NOT NULL,
  sqlstr TEXT NULL,
  params VARCHAR(255) NULL,
  note VARCHAR(255) NULL,
  KEY apisql_name (sqlname)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
