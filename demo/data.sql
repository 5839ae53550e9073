-- Demo data: spare-part master records in every state the resend batch
-- distinguishes, and one stock document of each kind with its lines.
-- Parts whose code begins with OBS- are obsolete: the demo's ERP stand-in
-- rejects them (eas-sim --reject-material '^OBS-').

SET NAMES utf8mb4;

INSERT INTO parts (id, partCode, name, specification, unit, category, category2, purpose,
                   msg, statue, issync, isCommon, enable, createPersonId, created_at, modifyTime)
VALUES
-- Failed earlier and still waiting: the batch resends these (statue 1, issync 0, msg set).
(101, 'BRG-6205-2RS', 'Deep groove ball bearing', '6205-2RS 25x52x15, sealed both sides', 'PCS',
 'BEARING', 'A', 'Conveyor idler rolls',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 1, 1, 17, '2024-03-04 09:12:00', '2024-05-02 14:20:11'),
(102, 'BRG-22312-E1', 'Spherical roller bearing', '22312 E1 60x130x46', 'PCS',
 'BEARING', 'A', 'Crusher main shaft',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 0, 1, 17, '2024-03-04 09:15:00', '2024-05-02 14:20:12'),
(103, 'OBS-BRG-6305ZZ', 'Deep groove ball bearing (superseded)', '6305ZZ 25x62x17, shielded', 'PCS',
 'BEARING', 'C', 'Replaced by BRG-6305-2RS',
 'session invalid or expired',
 1, 0, 0, 1, 17, '2024-03-05 10:01:00', '2024-05-02 14:20:13'),
(104, 'SEAL-TC-45628', 'Radial shaft seal', 'TC 45x62x8, NBR', 'PCS',
 'SEAL', 'B', 'Gearbox input shaft',
 'Operation timed out after 300000 milliseconds with 0 bytes received',
 1, 0, 1, 1, 21, '2024-03-06 08:40:00', '2024-05-03 08:01:40'),
(105, 'SEAL-OR-KIT-386', 'O-ring assortment', 'NBR 70 Shore A, 386 pieces, 30 sizes', 'SET',
 'SEAL', 'C', 'Workshop stock',
 'eas登录失败,sessionid:error: EOF',
 1, 0, 1, 1, 21, '2024-03-06 08:44:00', '2024-05-03 08:01:41'),
(106, 'BELT-SPB-2360', 'Narrow V-belt', 'SPB 2360 Lw', 'PCS',
 'BELT', 'B', 'Fan drive',
 'Operation timed out after 300000 milliseconds with 0 bytes received',
 1, 0, 0, 1, 21, '2024-03-07 13:02:00', '2024-05-03 08:01:42'),
(107, 'BELT-HTD-1200-8M', 'Timing belt', 'HTD 1200-8M-30', 'PCS',
 'BELT', 'B', 'Packaging line indexer',
 'session invalid or expired',
 1, 0, 0, 1, 21, '2024-03-07 13:05:00', '2024-05-03 08:01:43'),
(108, 'OBS-BELT-A42', 'Classical V-belt (superseded)', 'A42, 13x1067 Li', 'PCS',
 'BELT', 'C', 'Replaced by BELT-SPA-1060',
 'session invalid or expired',
 1, 0, 0, 1, 21, '2024-03-07 13:09:00', '2024-05-03 08:01:44'),
(109, 'SNS-IND-M18-PNP', 'Inductive proximity sensor', 'M18, PNP NO, 8 mm flush, M12 plug', 'PCS',
 'SENSOR', 'A', 'Conveyor position detection',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 1, 1, 17, '2024-03-11 09:30:00', '2024-05-02 14:20:15'),
(110, 'SNS-PT100-150', 'Resistance temperature sensor', 'Pt100, 4-20 mA head transmitter, 150 mm probe', 'PCS',
 'SENSOR', 'A', 'Bearing housing temperature',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 0, 1, 17, '2024-03-11 09:34:00', '2024-05-02 14:20:16'),
(111, 'OBS-SNS-PR-G14', 'Pressure transmitter (superseded)', '0-16 bar, G1/4, 4-20 mA', 'PCS',
 'SENSOR', 'B', 'Replaced by SNS-PR-G14-25',
 'Operation timed out after 300000 milliseconds with 0 bytes received',
 1, 0, 0, 1, 17, '2024-03-11 09:40:00', '2024-05-03 08:01:45'),
(112, 'FLT-HYD-0160D010', 'Hydraulic filter element', '0160 D 010 BN4HC, 10 um', 'PCS',
 'FILTER', 'A', 'Press hydraulic unit return line',
 'session invalid or expired',
 1, 0, 1, 1, 33, '2024-03-12 15:00:00', '2024-05-03 08:01:46'),
(113, 'FLT-AIR-C23137', 'Air filter cartridge', 'C 23 137/1', 'PCS',
 'FILTER', 'B', 'Compressor intake',
 'session invalid or expired',
 1, 0, 1, 1, 33, '2024-03-12 15:04:00', '2024-05-03 08:01:47'),
(114, 'FLT-OIL-W940-25', 'Spin-on oil filter', 'W 940/25', 'PCS',
 'FILTER', 'C', 'Diesel generator',
 'Operation timed out after 300000 milliseconds with 0 bytes received',
 1, 0, 0, 1, 33, '2024-03-12 15:08:00', '2024-05-03 08:01:48'),
(115, 'HYD-VLV-4WE6D', 'Directional spool valve', '4WE6 D6X/EG24N9K4, 24 V DC', 'PCS',
 'HYDRAULIC', 'A', 'Press clamping circuit',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 0, 1, 33, '2024-03-13 10:20:00', '2024-05-02 14:20:18'),
(116, 'PNE-CYL-50X100', 'Pneumatic cylinder', 'ISO 15552, bore 50 mm, stroke 100 mm', 'PCS',
 'PNEUMATIC', 'B', 'Palletiser gripper',
 'session invalid or expired',
 1, 0, 0, 1, 33, '2024-03-13 10:26:00', '2024-05-03 08:01:49'),
(117, 'ELC-CTR-25A-24VDC', 'Power contactor', '25 A, 3 poles, 24 V DC coil', 'PCS',
 'ELECTRIC', 'B', 'Motor starters',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 1, 1, 40, '2024-03-14 11:00:00', '2024-05-02 14:20:19'),
(118, 'ELC-FUSE-NH00-63', 'Fuse link', 'NH00, 63 A, gG', 'PCS',
 'ELECTRIC', 'C', 'Main distribution',
 'Operation timed out after 300000 milliseconds with 0 bytes received',
 1, 0, 1, 1, 40, '2024-03-14 11:03:00', '2024-05-03 08:01:50'),
(119, 'LUB-GRS-EP2-18', 'Lithium EP grease', 'NLGI 2, 18 kg pail', 'KG',
 'LUBRICANT', 'C', 'Central lubrication',
 'session invalid or expired',
 1, 0, 1, 1, 40, '2024-03-15 08:15:00', '2024-05-03 08:01:51'),
(120, 'CHN-16B1-5M', 'Roller chain', '16B-1 simplex, 5 m', 'M',
 'TRANSMISSION', 'B', 'Bucket elevator',
 'eas登录失败,sessionid:',
 1, 0, 0, 1, 40, '2024-03-15 08:20:00', '2024-05-03 08:01:52'),
(121, 'CPL-JAW-L100', 'Jaw coupling spider', 'L100, 92 Shore A, polyurethane', 'PCS',
 'TRANSMISSION', 'C', 'Pump couplings',
 'session invalid or expired',
 1, 0, 0, 1, 40, '2024-03-15 08:24:00', '2024-05-03 08:01:53'),
(122, 'OBS-MTR-075KW-4P', 'Three-phase motor (superseded)', '0.75 kW, 4 poles, B3, IE2', 'PCS',
 'ELECTRIC', 'B', 'Replaced by MTR-075KW-4P-IE3',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 1, 0, 0, 1, 40, '2024-03-18 14:00:00', '2024-05-02 14:20:21'),
(123, 'FST-BLT-M12X50', 'Hexagon head bolt', 'M12x50, 8.8, zinc plated, box of 100', 'BOX',
 'FASTENER', 'C', 'Workshop stock',
 '查询结果为空',
 1, 0, 1, 1, 40, '2024-03-18 14:05:00', '2024-05-03 08:01:54'),
-- Failed, but without a unit of measure: the batch skips it and leaves it untouched.
(124, 'GSK-FLG-DN50', 'Flange gasket', 'DN50 PN16, expanded graphite', '',
 'SEAL', 'C', 'Steam lines',
 'session invalid or expired',
 1, 0, 0, 1, 21, '2024-03-19 09:00:00', '2024-05-03 08:01:55'),
-- Synchronised after an earlier failure: not selected again, the old msg stays.
(125, 'BRG-6206-2RS', 'Deep groove ball bearing', '6206-2RS 30x62x16, sealed both sides', 'PCS',
 'BEARING', 'A', 'Conveyor drive pulleys',
 'Operation timed out after 300000 milliseconds with 0 bytes received',
 1, 1, 1, 1, 17, '2024-02-20 10:00:00', '2024-04-10 07:30:00'),
(126, 'SEAL-MEC-35-PUMP', 'Mechanical seal', 'Shaft 35 mm, SiC/SiC, FKM', 'PCS',
 'SEAL', 'A', 'Cooling water pumps',
 'session invalid or expired',
 1, 1, 0, 1, 21, '2024-02-20 10:05:00', '2024-04-10 07:30:01'),
(127, 'FLT-HYD-RET-25', 'Return line filter element', '25 um, glass fibre', 'PCS',
 'FILTER', 'B', 'Injection moulding machines',
 '',
 1, 1, 0, 1, 33, '2024-02-21 13:00:00', '2024-04-10 07:30:02'),
-- Drafts not yet released (statue 0): not selected although their msg is set.
(128, 'SNS-ENC-1024-HTL', 'Incremental rotary encoder', '1024 ppr, HTL, 10 mm shaft', 'PCS',
 'SENSOR', 'B', 'Trial for line 3',
 'Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn''t connect to server',
 0, 0, 0, 1, 17, '2024-04-22 16:00:00', '2024-05-02 14:20:25'),
(129, 'PNE-VLV-5-2-G14', 'Solenoid valve 5/2', 'G1/4, 24 V DC, monostable', 'PCS',
 'PNEUMATIC', 'C', 'Trial for line 3',
 'session invalid or expired',
 0, 0, 0, 1, 33, '2024-04-22 16:04:00', '2024-05-03 08:01:57'),
-- Released, never failed: an empty or NULL msg is not selected.
(130, 'BRG-UCP208', 'Pillow block bearing unit', 'UCP208, 40 mm bore', 'PCS',
 'BEARING', 'B', 'Screw conveyor',
 '',
 1, 0, 0, 1, 17, '2024-05-06 09:00:00', '2024-05-06 09:00:00'),
(131, 'BELT-SPA-1060', 'Narrow V-belt', 'SPA 1060 Lw', 'PCS',
 'BELT', 'B', 'Successor of OBS-BELT-A42',
 NULL,
 1, 0, 0, 1, 21, '2024-05-06 09:05:00', '2024-05-06 09:05:00');

-- Receipt 1001 (kind 1): the bearing line and the filter line go to the ERP;
-- the belt line was received by a zero-stock issue already and is left out.
INSERT INTO bigpartlaid (id, billNumber, bizDate, bizType, paymentType, transactionType,
                         storageOrgUnit, currency, creator, description, created_at)
VALUES (1001, 'RK20240506-001', '2024-05-06', '110', '004', '001', '1001.01', 'BB01', 'E1023',
        'Purchase receipt, order PO-4500017788', '2024-05-06 10:12:00');
INSERT INTO bigpartlaiddetail (laidId, partId, qty, price, sumPrice, warehouse, supplierCode,
                               contractNumber, isZeroStock)
VALUES (1001, 125, 20, 18.50, 370.00, 'WH01', 'S0107', 'CG2024-0311', 0),
       (1001, 112, 6, 96.00, 576.00, 'WH01', 'S0112', 'CG2024-0318', 0),
       (1001, 106, 4, 42.80, 171.20, 'WH01', 'S0107', 'CG2024-0311', 1);

-- Issue 2001 (kind 2): one stocked line and three lines issued from zero
-- stock, two from supplier S0107 and one from S0112. Synchronising it sends
-- the receipts LY20240508-003-RK (S0107, 2 lines) and LY20240508-003-RK-1
-- (S0112, 1 line) as bill type 006, then the issue bill (100) with 4 lines.
-- Issue 2002 is the sending side of transfer 6001 (kind 7).
INSERT INTO bigpartUse (id, billNumber, bizDate, bizTypeNumber, transactionType, paymentType,
                        department, supplyStorageOrg, storageOrg, remark, creator, created_at)
VALUES (2001, 'LY20240508-003', '2024-05-08', '310', '020', '004', 'D-MAINT-02', '1001.01',
        '1001.01', 'Line 2 gearbox overhaul', 'E1023', '2024-05-08 07:45:00'),
       (2002, 'DB20240515-001-CK', '2024-05-15', '320', '030', '004', 'D-STORE', '1001.01',
        '1001.01', 'Transfer WH01 to WH02 (plant 2)', 'E1023', '2024-05-15 13:30:00');
INSERT INTO bigpartusedetail (useId, partId, amount, price, sumPrice, lot, warehouse, location,
                              picker, remark, supplierCode, contractNumber, isZeroStock)
VALUES (2001, 125, 2, 18.50, 37.00, 'L240402', 'WH01', 'A-03-02', 'E2051', 'Input shaft',
        'S0107', 'CG2024-0311', 0),
       (2001, 104, 4, 6.20, 24.80, '', 'WH01', 'B-01-07', 'E2051', 'Input and output shaft',
        'S0107', 'CG2024-0311', 1),
       (2001, 106, 2, 42.80, 85.60, '', 'WH01', 'C-02-01', 'E2051', 'Fan drive',
        'S0107', 'CG2024-0311', 1),
       (2001, 109, 1, 128.00, 128.00, '', 'WH01', 'D-04-03', 'E2051', 'Oil level switch',
        'S0112', 'CG2024-0318', 1),
       (2002, 112, 2, 96.00, 192.00, 'L240417', 'WH01', 'E-01-02', 'E1023', '',
        'S0112', 'CG2024-0318', 0),
       (2002, 101, 4, 12.40, 49.60, 'L240305', 'WH01', 'A-03-01', 'E1023', '',
        'S0107', 'CG2024-0311', 0);

-- Returns 3001 and 3002 (kinds 3 and 10) of issue 2001: kind 3 with key 2001
-- picks 3001, the smallest unsynchronised one.
INSERT INTO bigpartquit (id, useForm, billNumber, bizDate, bizTypeNumber, transactionType,
                         department, supplyStorageOrg, storageOrg, remark, creator, created_at)
VALUES (3001, 2001, 'TL20240510-001', '2024-05-10', '310', '021', 'D-MAINT-02', '1001.01',
        '1001.01', 'Unused after overhaul', 'E2051', '2024-05-10 16:05:00'),
       (3002, 2001, 'TL20240511-002', '2024-05-11', '310', '021', 'D-MAINT-02', '1001.01',
        '1001.01', 'Wrong size', 'E2051', '2024-05-11 08:20:00');
INSERT INTO bigpartquitdetail (quitId, partId, amount, price, sumPrice, lot, warehouse, location,
                               picker, remark, supplierCode, contractNumber)
VALUES (3001, 104, 1, 6.20, 6.20, '', 'WH01', 'B-01-07', 'E2051', 'Spare seal not needed',
        'S0107', 'CG2024-0311'),
       (3002, 125, 1, 18.50, 18.50, 'L240402', 'WH01', 'A-03-02', 'E2051', '',
        'S0107', 'CG2024-0311');

-- Refund 4001 (kind 4): filter cartridges damaged in transit, sent back.
INSERT INTO bigPartRefund (id, billNumber, bizDate, bizType, paymentType, transactionType,
                           storageOrgUnit, currency, creator, description, created_at)
VALUES (4001, 'TK20240512-001', '2024-05-12', '110', '004', '002', '1001.01', 'BB01', 'E1023',
        'Damaged in transit, returned to supplier', '2024-05-12 11:00:00');
INSERT INTO bigpartrefunddetail (refundId, partId, qty, price, sumPrice, warehouse, supplierCode,
                                 contractNumber)
VALUES (4001, 113, 2, 35.00, 70.00, 'WH01', 'S0112', 'CG2024-0318');

-- Transfer 6001 (kind 6): the receiving side in WH02; once the ERP accepts
-- it (bill type 008), easync also sends its issue 2002 as a transfer-issue.
INSERT INTO bigparttransfer (id, billNumber, bizDate, bizType, paymentType, transactionType,
                             storageOrgUnit, currency, creator, description, useCode, created_at)
VALUES (6001, 'DB20240515-001', '2024-05-15', '320', '004', '030', '1001.02', 'BB01', 'E1023',
        'Transfer WH01 to WH02 (plant 2)', 2002, '2024-05-15 13:30:00');
INSERT INTO bigparttransferdetail (transferId, partId, qty, price, sumPrice, warehouse,
                                   supplierCode, contractNumber)
VALUES (6001, 112, 2, 96.00, 192.00, 'WH02', 'S0112', 'CG2024-0318'),
       (6001, 101, 4, 12.40, 49.60, 'WH02', 'S0107', 'CG2024-0311');
